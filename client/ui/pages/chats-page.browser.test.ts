import { signal } from "@preact/signals";
import { h, render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { page, userEvent } from "vitest/browser";
import type { ChatRow, ChatsApp, Screen, SelectedChat, ThreadEntry } from "../../app";
import "../theme.css";
import { ChatsPage } from "./chats-page";

// The chats page's screens in Chromium over a stand-in application layer, found by role and name
// as a person with a screen reader finds them.

let host: HTMLElement | null = null;

afterEach(() => {
  if (host) render(null, host);
  host?.remove();
  host = null;
});

const row = (extra: Partial<ChatRow>): ChatRow => ({
  key: extra.id ?? "saved",
  id: "c1",
  kind: "direct",
  username: "maria",
  name: null,
  persona: null,
  shows: "none",
  preview: "",
  count: 0,
  lastAt: null,
  time: null,
  delivery: null,
  unread: 0,
  markedUnread: false,
  pinned: false,
  online: false,
  timer: false,
  muted: false,
  typing: false,
  request: false,
  selected: false,
  menu: [],
  ...extra,
});

function showApp(screen: Screen, rows: ChatRow[] = [], selected: SelectedChat | null = null, thread: ThreadEntry[] = []) {
  const calls: string[] = [];
  const record =
    (name: string) =>
    async (...args: unknown[]) =>
      void calls.push([name, ...args.map((a) => JSON.stringify(a))].join(" "));
  const app = {
    screen: signal(screen),
    chatRows: signal(rows),
    chatsError: signal<string | null>(null),
    selectedChat: signal(selected),
    thread: signal(thread),
    sendError: signal<string | null>(null),
    selectChat: record("select"),
    sendText: async (text: string) => (calls.push(`send ${text}`), true),
    signOut: record("signOut"),
    reload: () => void calls.push("reload"),
    threadShown: () => undefined,
    composerInput: () => undefined,
    settings: { section: signal(null) },
    openLockScreen: () => ({ wait: signal(0), working: signal(false), error: signal(null), stop: () => undefined }),
  } as unknown as ChatsApp;
  host = document.body.appendChild(document.createElement("div"));
  host.style.blockSize = "600px";
  render(h(ChatsPage, { app }), host);
  return { app, calls };
}

describe("the chats page", () => {
  it("shows the list in a navigation region and the open chat in the main region", async () => {
    const rows = [
      row({ id: null, kind: "self", username: "", shows: "self" }),
      row({ unread: 3, preview: "see you", shows: "text" }),
      row({ id: "c2", username: "tom", shows: "photo" }),
    ];
    const { calls } = showApp({ kind: "chats" }, rows, { id: "c1", kind: "direct", username: "maria", name: null, typing: true } as SelectedChat, [
      {
        id: "m1",
        from: "maria",
        mine: false,
        author: "maria",
        text: "hello",
        at: 1,
        pending: false,
        edited: false,
        files: [],
      } as unknown as ThreadEntry,
    ]);
    const list = page.getByRole("navigation", { name: "Chats" }).getByRole("list", { name: "Chats" });
    await expect.element(list).toBeVisible();
    const items = list.getByRole("listitem").elements();
    expect(items.map((item) => item.getAttribute("aria-label"))).toEqual(["Saved Messages", "maria, 3 unread", "tom"]);
    expect(items.map((item) => (item as HTMLElement).innerText.replace(/\s+/g, " ").trim())).toEqual([
      "SM Saved Messages Notes, links and files for yourself",
      "M maria see you 3",
      "T tom Photo",
    ]);

    const main = page.getByRole("main");
    await expect.element(main.getByRole("heading", { name: "maria" })).toBeVisible();
    await expect.element(main.getByText("typing…")).toBeVisible();
    await expect.element(main.getByRole("list", { name: "Messages" }).getByRole("listitem")).toHaveTextContent("hello");
    await userEvent.type(main.getByRole("textbox", { name: "Message" }), "hi there{Enter}");
    await userEvent.click(page.getByRole("button", { name: /^Saved Messages/ }));
    await userEvent.click(page.getByRole("button", { name: "Log out" }));
    expect(calls).toEqual(["send hi there", "select null", "signOut"]);
  });

  it.each<[string, Screen, string[], string[]]>([
    ["while it starts", { kind: "starting" }, ["Opening your chats…"], []],
    ["keys lost", { kind: "lost" }, ["Log in again", "This browser no longer has the keys for this login."], ["Log in again"]],
    ["locked", { kind: "lock" }, ["Locked", "Enter your passcode."], ["Unlock", "Forgot passcode? Log out"]],
    [
      "encryption failed",
      { kind: "error", message: "Encryption could not start. Try reloading.", retry: "reload" },
      ["Encryption could not start. Try reloading."],
      ["Reload", "Log out"],
    ],
    [
      "the account not loaded",
      { kind: "error", message: "Could not load your account. Check your connection.", retry: "by-itself" },
      ["Could not load your account. Check your connection."],
      [],
    ],
  ])("%s: its texts and buttons", async (_name, screen, texts, buttons) => {
    showApp(screen);
    for (const text of texts) await expect.element(page.getByText(text, { exact: true }).first()).toBeVisible();
    expect(
      page
        .getByRole("button")
        .elements()
        .map((b) => (b as HTMLElement).innerText),
    ).toEqual(buttons);
    expect(page.getByRole("navigation").elements()).toEqual([]);
  });

  it("signs out from the lost screen and reloads from the encryption error", async () => {
    const lost = showApp({ kind: "lost" });
    await userEvent.click(page.getByRole("button", { name: "Log in again" }));
    expect(lost.calls).toEqual(['signOut "user"']);
    render(null, host!);
    host!.remove();
    const failed = showApp({ kind: "error", message: "Encryption could not start. Try reloading.", retry: "reload" });
    await userEvent.click(page.getByRole("button", { name: "Reload" }));
    await userEvent.click(page.getByRole("button", { name: "Log out" }));
    expect(failed.calls).toEqual(["reload", 'signOut "user"']);
  });
});
