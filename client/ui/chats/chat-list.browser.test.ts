import { signal } from "@preact/signals";
import { h, render } from "preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { page, userEvent } from "vitest/browser";
import type { Chat, ChatsApp, HistoryEntry } from "../../app";
import { ChatsModel } from "../../app/chats-model";
import { MessageSearch } from "../../app/message-search";
import "../theme.css";
import "./chats.css";
import { ChatList } from "./chat-list";
import { rowTime } from "./words";

// The chat list alone in Chromium over the real read model; the commands under it are stand-ins
// that record what the list asked for.

const now = Date.now();
const chat = (id: string, username: string): Chat => ({
  id,
  as: null,
  me: "me",
  kind: "direct",
  epoch: 0,
  autoDeleteSeconds: 0,
  pinned: false,
  archived: false,
  markedUnread: false,
  mutedUntil: null,
  peer: { id: `p-${id}`, username, badges: [] },
  devices: [],
  joinInfo: false,
});
const entry = (chatId: string, id: string, at: number, text: string): HistoryEntry => ({ messageId: id, chatId, from: `p-${chatId}`, at, text });

let host: HTMLElement | null = null;
beforeEach(async () => {
  await page.viewport(1280, 800);
});
afterEach(() => {
  if (host) render(null, host);
  host?.remove();
  host = null;
});

function showList(chats: Chat[], entries: HistoryEntry[], listError: string | null = null, archive: HistoryEntry[] = []) {
  const calls: string[] = [];
  const model = new ChatsModel({ isMine: (id) => id === "me", now: () => now });
  // A self chat exists, so the list holds only the chats given; without chats nothing was listed.
  if (chats.length > 0) model.showListed([...chats, { ...chat("self", ""), kind: "self", peer: null }], new Map(), {});
  for (const c of chats)
    model.addEntries(
      c.id,
      entries.filter((e) => e.chatId === c.id),
    );
  model.listError.value = listError;
  const app = {
    chatList: model.list,
    chatsError: model.listError,
    screens: {
      personas: signal(new Map()),
      chooseRow: async (row: { key: string }) => void calls.push(`choose ${row.key}`),
      rowAction: async () => null,
      findPeople: async () => [],
      setListView: () => undefined,
    },
    messageSearch: new MessageSearch({
      chats: () => model.chats.value,
      entries: () => model.entries.value,
      names: () => model.names.value,
      myUserId: () => "me",
      // The whole histories hold one more message than the page.
      searchHistory: () => async (_chatIds: readonly string[], query: string) => archive.filter((e) => e.text.toLowerCase().includes(query)),
      selectChat: async (chatId) => void calls.push(`open ${chatId}`),
      now: () => now,
    }),
    settings: { open: () => undefined },
    signOut: async () => undefined,
  } as unknown as ChatsApp;
  host = document.body.appendChild(document.createElement("div"));
  host.style.blockSize = "800px";
  host.style.inlineSize = "360px";
  host.style.display = "flex";
  render(h(ChatList, { app }), host);
  return { calls, model };
}

const overlaps = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

describe("the search field", () => {
  it("finds messages by their text, with the chat's name, a snippet and the date, and opens the chosen one's chat", async () => {
    const lastWeek = now - 9 * 86_400_000;
    const { calls } = showList(
      [chat("c1", "maria"), chat("c2", "tom")],
      [entry("c1", "m1", now - 60_000, "**Lunch** at noon?"), entry("c2", "m2", now - 30_000, "nothing here")],
      null,
      [entry("c2", "m0", lastWeek, "the lunch place was full")],
    );
    await userEvent.type(page.getByRole("searchbox", { name: "Search chats and people" }), "lunch");
    const hits = page.getByRole("list", { name: "Messages" });
    await expect.element(hits.getByRole("button", { name: /maria.*Lunch at noon\?/ })).toBeVisible();
    // The whole histories' hit follows once typing pauses, older under newer.
    const older = hits.getByRole("button", { name: new RegExp(`tom.*${rowTime(lastWeek, "date")}.*the lunch place was full`) });
    await expect.element(older).toBeVisible();
    expect(
      hits
        .getByRole("button")
        .elements()
        .map((b) => b.querySelector("mark")?.textContent),
    ).toEqual(["Lunch", "lunch"]);
    await userEvent.click(older);
    expect(calls).toEqual(["open c2"]);
    await expect.element(page.getByRole("searchbox", { name: "Search chats and people" })).toHaveValue("");
    expect(page.getByRole("list", { name: "Messages" }).elements()).toHaveLength(0);
  });
});

describe("the chat list's faults", () => {
  it("shows a failed first listing in place of the empty state", async () => {
    showList([], [], "Could not load your chats.");
    await expect.element(page.getByText("Could not load your chats.")).toBeVisible();
    expect(page.getByText("No chats yet. Tap ✎ to start one.").elements()).toHaveLength(0);
  });

  it("keeps the rows and says the failure above them when a later listing fails", async () => {
    showList([chat("c1", "maria")], [entry("c1", "m1", now - 60_000, "hello")], "Could not load your chats.");
    await expect.element(page.getByText("Could not load your chats.")).toBeVisible();
    await expect.element(page.getByRole("listitem", { name: "maria" })).toBeVisible();
  });

  it("keeps a hovered row's time clear of its menu button", async () => {
    const at = now - 8 * 86_400_000;
    showList([chat("c1", "a_person_with_a_rather_long_username")], [entry("c1", "m1", at, "a preview long enough to reach the end of its line")]);
    const row = page.getByRole("listitem", { name: "a_person_with_a_rather_long_username" });
    await userEvent.hover(row);
    const button = row.getByRole("button", { name: "Chat options" });
    await expect.element(button).toBeVisible();
    const time = row.getByText(rowTime(at, "date"), { exact: true });
    await expect.element(time).toBeVisible();
    expect(overlaps(button.element().getBoundingClientRect(), time.element().getBoundingClientRect())).toBe(false);
  });
});
