import { signal } from "@preact/signals";
import { h } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { page, userEvent } from "vitest/browser";
import type { ChatsApp, Screen } from "../../app";
import "../theme.css";
import { clearShown, show } from "../testing/show";
import { ChatsPage } from "./chats-page";

// The chats page's screens in Chromium over a stand-in application layer, found by role and name
// as a person with a screen reader finds them.

afterEach(clearShown);

// The chat screens themselves are tested in ui/chats.
function showApp(screen: Screen) {
  const calls: string[] = [];
  const record =
    (name: string) =>
    async (...args: unknown[]) =>
      void calls.push([name, ...args.map((a) => JSON.stringify(a))].join(" "));
  const app = {
    screen: signal(screen),
    signOut: record("signOut"),
    reload: () => void calls.push("reload"),
    retryStart: () => void calls.push("retryStart"),
    settings: { section: signal(null) },
    openLockScreen: () => ({ wait: signal(0), working: signal(false), error: signal(null), stop: () => undefined }),
  } as unknown as ChatsApp;
  show(h(ChatsPage, { app }), { blockSize: "600px" });
  return { app, calls };
}

describe("the chats page", () => {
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
      "the saved login not read",
      { kind: "error", message: "Could not read this device’s saved login. Nothing was deleted.", retry: "again" },
      ["Could not read this device’s saved login. Nothing was deleted."],
      ["Try again"],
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
    const failed = showApp({ kind: "error", message: "Encryption could not start. Try reloading.", retry: "reload" });
    await userEvent.click(page.getByRole("button", { name: "Reload" }));
    await userEvent.click(page.getByRole("button", { name: "Log out" }));
    expect(failed.calls).toEqual(["reload", 'signOut "user"']);
  });

  it("starts again in place from the saved login that could not be read", async () => {
    const unread = showApp({ kind: "error", message: "Could not read this device’s saved login. Nothing was deleted.", retry: "again" });
    await userEvent.click(page.getByRole("button", { name: "Try again" }));
    expect(unread.calls).toEqual(["retryStart"]);
  });
});
