import { h } from "preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { page } from "vitest/browser";
import "../theme.css";
import { clearShown, show } from "../testing/show";
import "./chats.css";
import { ChatList } from "./chat-list";
import { chat, entry, fakeChatsApp } from "./testing/fake-app";

// The chat list at the start of the chats page, in Chromium over the real read model: what it shows
// before the cache is read, and its rows once the cached chats are in.

beforeEach(async () => {
  await page.viewport(1280, 800);
});
afterEach(clearShown);

function startList() {
  const { app, model } = fakeChatsApp({ chats: [], entries: [] });
  show(h(ChatList, { app }), { blockSize: "800px", inlineSize: "360px", display: "flex" });
  return model;
}

describe("the chat list at the start", () => {
  it("says nothing while the cache is read, then shows the cached chats", async () => {
    const model = startList();
    await expect.element(page.getByRole("searchbox", { name: "Search chats and people" })).toBeVisible();
    expect(page.getByText("No chats yet. Tap ✎ to start one.").elements()).toHaveLength(0);
    const chats = Array.from({ length: 1000 }, (_, i) => chat(`c${i}`, `person_${i}`));
    model.showCached(chats, new Map(chats.map((c, i) => [c.id, [entry(c.id, `m${i}`, `p${i}`, Date.now() - i * 60_000, `hello ${i}`)]])));
    await expect.element(page.getByRole("listitem", { name: "person_0" })).toBeVisible();
    expect(page.getByText("No chats yet. Tap ✎ to start one.").elements()).toHaveLength(0);
  });

  it("says there are no chats once an empty cache was read", async () => {
    const model = startList();
    model.showCached([], new Map());
    await expect.element(page.getByText("No chats yet. Tap ✎ to start one.")).toBeVisible();
  });
});
