import { h } from "preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { page, userEvent } from "vitest/browser";
import type { Chat, HistoryEntry } from "../../app";
import "../theme.css";
import { clearShown, show } from "../testing/show";
import "./chats.css";
import { ChatList } from "./chat-list";
import { chat, entry as entryFrom, fakeChatsApp, now } from "./testing/fake-app";
import { rowTime } from "./words";

// The chat list alone in Chromium over the real read model; the commands under it are stand-ins
// that record what the list asked for.

const entry = (chatId: string, id: string, at: number, text: string) => entryFrom(chatId, id, `p-${chatId}`, at, text);

beforeEach(async () => {
  await page.viewport(1280, 800);
});
afterEach(clearShown);

function showList(chats: Chat[], entries: HistoryEntry[], listError: string | null = null, archive?: HistoryEntry[]) {
  // A self chat exists, so the list holds only the chats given; without chats nothing was listed.
  const listed = chats.length > 0 ? [...chats, { ...chat("self", ""), kind: "self" as const, peer: null }] : [];
  const { app, calls, model } = fakeChatsApp({ chats: listed, entries, listError, archive });
  show(h(ChatList, { app }), { blockSize: "800px", inlineSize: "360px", display: "flex" });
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
      // The whole histories hold one more message than the page.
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
