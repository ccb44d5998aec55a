import { describe, expect, it } from "vitest";
import type { DeepLink } from "./deep-link";
import { DeepLinks, deepLink } from "./deep-link";

describe("fragments of the chats page", () => {
  it.each([
    ["#with=bob_1", { username: "bob_1" }],
    ["#with=Bob", { username: "Bob" }],
    ["#with=ab", null],
    ["#with=" + "a".repeat(32), { username: "a".repeat(32) }],
    ["#with=" + "a".repeat(33), null],
    ["#with=bob-1", null],
    ["#with=bob_1&x", null],
    ["#chat=official", { chatId: "official" }],
    ["#chat=33333333-3333-4333-8333-333333333333", { chatId: "33333333-3333-4333-8333-333333333333" }],
    ["#chat=33333333-3333-4333-8333-33333333333A", null],
    ["#chat=OFFICIAL", null],
    ["#chat=333", null],
    ["#other", null],
    ["", null],
  ])("%s", (hash, expected) => {
    expect(deepLink(hash)).toEqual(expected);
  });
});

function page(hash: string) {
  const address = { hash: () => hash, replace: (path: string) => void ((hash = ""), replaced.push(path)) };
  const replaced: string[] = [];
  const opened: DeepLink[] = [];
  const links = new DeepLinks(address, (link) => void opened.push(link));
  return { links, opened, replaced, navigate: (next: string) => ((hash = next), links.hashChanged()) };
}

describe("taking a fragment", () => {
  it("waits for the chat list, then opens the chat once and leaves the address as /chats/", () => {
    const { links, opened, replaced, navigate } = page("#with=bob_1");
    navigate("#chat=33333333-3333-4333-8333-333333333333");
    expect(opened).toEqual([]);
    links.listLoaded();
    expect(opened).toEqual([{ chatId: "33333333-3333-4333-8333-333333333333" }]);
    expect(replaced).toEqual(["/chats/"]);
    links.listLoaded();
    expect(opened).toHaveLength(1);
  });

  it("takes a fragment the host navigates to after the list has loaded", () => {
    const { links, opened, navigate } = page("");
    links.listLoaded();
    navigate("#with=alice");
    expect(opened).toEqual([{ username: "alice" }]);
  });

  it("opens a chat the cached list holds at once, while other links wait for the listing", () => {
    const cached = "33333333-3333-4333-8333-333333333333";
    const { links, opened, replaced, navigate } = page(`#chat=${cached}`);
    links.cachedShown((chatId) => chatId === cached);
    expect(opened).toEqual([{ chatId: cached }]);
    expect(replaced).toEqual(["/chats/"]);
    navigate("#chat=44444444-4444-4444-8444-444444444444");
    navigate("#with=alice");
    expect(opened).toHaveLength(1);
    links.listLoaded();
    expect(opened).toEqual([{ chatId: cached }, { username: "alice" }]);
  });

  it("leaves an address whose fragment names nothing", () => {
    const { links, opened, replaced } = page("#with=ab");
    links.listLoaded();
    expect([opened, replaced]).toEqual([[], []]);
  });
});
