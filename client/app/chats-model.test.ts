import { effect } from "@preact/signals";
import { describe, expect, it } from "vitest";
import type { Chat, HistoryEntry } from "../messaging/types";
import { me, peer, scriptedEngine } from "../messaging/testing/scripted";
import { json } from "../platform/testing/scripted-fetch";
import { ChatsModel } from "./chats-model";
import { testChat } from "./testing/chats";

const now = 1_000_000;

const chat = testChat;

const message = (chatId: string, id: string, from: string, at: number, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  messageId: id,
  chatId,
  from,
  at,
  text: `text ${id}`,
  ...extra,
});

function model(chats: Chat[], entries: HistoryEntry[], setup: (m: ChatsModel) => void = () => undefined) {
  const m = new ChatsModel({ isMine: (id) => id === "me", now: () => now });
  m.showListed(chats, new Map(), {});
  for (const entry of entries) m.addEntries(entry.chatId, [entry]);
  setup(m);
  return m;
}

describe("the model's signals", () => {
  it("feed the list and the unread total: the open chat drops out of the total at once", () => {
    const m = model([chat("a"), chat("b")], [message("a", "1", "peer-a", 100), message("b", "2", "peer-b", 100)]);
    expect([m.rows.value.map((r) => r.key), m.unreadTotal.value]).toEqual([["saved", "a", "b"], 2]);
    m.open("a");
    expect([m.rows.value.find((r) => r.key === "a")!.unread, m.unreadTotal.value]).toEqual([0, 1]);
  });

  it("show the cached chats until the service has listed them, and not over the listing", () => {
    const m = new ChatsModel({ isMine: (id) => id === "me", now: () => now });
    m.showCached([chat("cached")], new Map([["cached", [message("cached", "1", "peer-cached", 5)]]]));
    expect(m.rows.value.map((r) => r.key)).toEqual(["cached"]);
    m.showListed([chat("listed")], new Map(), {});
    m.showCached([chat("stale")], new Map());
    expect(m.rows.value.map((r) => r.key)).toEqual(["saved", "listed"]);
  });

  it("end a typing mark when the typing person's message arrives", () => {
    const m = model([chat("a")], []);
    m.noteTyping("a", "peer-a");
    expect(m.rows.value[1]!.shows).toBe("typing");
    m.addEntries("a", [message("a", "1", "peer-a", now)]);
    expect([m.rows.value[1]!.shows, m.typing.value.size]).toEqual(["text", 0]);
  });

  it("move the unread line along while the user reads at the end, and keep it when scrolled up", () => {
    const m = model([chat("a")], [message("a", "1", "peer-a", 10)], (x) => x.setMarks("a", { read: 5 }));
    m.open("a");
    const line = () => m.thread.value.map((e) => e.unreadBefore);
    expect(line()).toEqual([true]);
    const read = message("a", "2", "peer-a", 20);
    m.messageArrived(read, true, 400);
    expect(line()).toEqual([true, false]);
    // Reading along at the end: the mark moves to the new message, and no line is left.
    m.messageArrived(message("a", "3", "peer-a", 30), true, 0);
    expect(line()).toEqual([false, false, false]);
  });

  it("add a message read along at the end without laying the thread out again", () => {
    const m = model([chat("a")], [message("a", "1", "peer-a", 10), message("a", "2", "me", 20)], (x) => x.setMarks("a", { read: 20 }));
    m.open("a");
    // The screens follow the thread as it changes.
    const stop = effect(() => void m.thread.value);
    const first = m.thread.value[0];
    const arriving = message("a", "3", "peer-a", 30);
    m.messageArrived(arriving, true, 0);
    stop();
    expect(m.thread.value[0]).toBe(first);
    // Laid out as a fresh thread of the same entries would be.
    const fresh = model([chat("a")], [message("a", "1", "peer-a", 10), message("a", "2", "me", 20), arriving], (x) => x.setMarks("a", { read: 30 }));
    fresh.open("a");
    expect(m.thread.value).toEqual(fresh.thread.value);
  });

  it("leave out expired entries, and take entries off the screen when they expire", async () => {
    let clock = now;
    const m = new ChatsModel({ isMine: (id) => id === "me", now: () => clock });
    m.showListed([chat("a")], new Map(), {});
    m.addEntries("a", [
      message("a", "old", "peer-a", 1, { exp: now - 1 }),
      message("a", "soon", "peer-a", 2, { exp: now + 30 }),
      message("a", "stays", "peer-a", 3),
    ]);
    m.open("a");
    expect(m.thread.value.map((e) => e.id)).toEqual(["soon", "stays"]);
    clock = now + 31;
    await new Promise((resolve) => setTimeout(resolve, 60));
    expect(m.thread.value.map((e) => e.id)).toEqual(["stays"]);
  });

  it("goes back to the Chats view when the last archived chat is unarchived", () => {
    const m = model([chat("a", { archived: true }), chat("b")], []);
    m.view.value = "archived";
    m.updateChat({ ...m.chat("a")!, archived: false });
    expect(m.view.value).toBe("chats");
  });
});

describe("the thread of the open chat", () => {
  it("shows messages in time order with edits applied, the peer's name as author, and nothing once the vault locks", () => {
    const m = model(
      [chat("a")],
      [
        message("a", "2", "me", 20),
        message("a", "1", "peer-a", 10),
        message("a", "e", "peer-a", 30, { text: "", op: { target: "1", kind: "edit", text: "fixed" } }),
      ],
    );
    m.setName("peer-a", "Ann Example");
    m.open("a");
    expect(m.thread.value.map((e) => [e.text, e.author, e.mine, e.edited])).toEqual([
      ["fixed", "Ann Example", false, true],
      ["text 2", "", true, false],
    ]);
    m.forgetDecrypted();
    expect([m.thread.value, m.rows.value, m.names.value.size]).toEqual([[], [], 0]);
  });
});

describe("the cached list's first drawing", () => {
  it("shows each row as the chat's own records show it, however many unread messages lie beyond the summary's entries", async () => {
    const { engine } = await scriptedEngine(() => json({}));
    const id = "aaaaaaaa-0000-4000-8000-000000000001";
    const cachedChat: Chat = { ...chat(id), peer: { ...chat(id).peer!, id: peer, username: "bob" } };
    const fromPeer = Array.from({ length: 24 }, (_, i) => message(id, `p${i}`, peer, 1000 + i));
    const edit = message(id, "e", me, 2000, { op: { kind: "edit", target: "q11", text: "edited" } } as Partial<HistoryEntry>);
    await engine.cache.writeList([cachedChat]);
    await engine.cache.replaceCache(id, [
      ...fromPeer,
      message(id, "m", me, 1500),
      ...Array.from({ length: 12 }, (_, i) => message(id, `q${i}`, peer, 1600 + i)),
      edit,
    ]);
    const records = await engine.cache.cachedStart();
    const summary = (await engine.cache.cachedSummary())!;
    const rowOf = (start: typeof records) => {
      const m = new ChatsModel({ isMine: (userId) => userId === me, now: () => now });
      m.showCached(start.chats, start.entries, start.older);
      const { unread, preview, lastAt, delivery } = m.rows.value.find((r) => r.key === id)!;
      return { unread, preview, lastAt, delivery };
    };
    expect(summary.entries.get(id)!.length).toBeLessThan(records.entries.get(id)!.length);
    expect(rowOf(summary)).toEqual({ ...rowOf(records), unread: 36 });
  });
});

describe("the list's rows", () => {
  it("are made again only for the chats a change touches: opening one, a new message in another", () => {
    const chats = ["a", "b", "c", "d"].map((id) => chat(id));
    const m = model(chats, [message("a", "1", "peer-a", 100), message("b", "2", "peer-b", 200), message("c", "3", "peer-c", 300)]);
    const changed = (before: readonly { key: string }[]) =>
      m.rows.value
        .filter((row) => row.key !== "saved" && !before.includes(row))
        .map((row) => row.key)
        .sort();
    let before = m.rows.value;
    m.open("a");
    expect(changed(before)).toEqual(["a"]);
    before = m.rows.value;
    m.addEntries("b", [message("b", "4", "peer-b", 400)]);
    expect(changed(before)).toEqual(["b"]);
    expect(m.rows.value.map((row) => [row.key, row.unread])).toEqual([
      ["saved", 0],
      ["b", 2],
      ["c", 1],
      ["a", 0],
      ["d", 0],
    ]);
  });
});

describe("the cached list's read marks", () => {
  it("count the unread from the device's marks before the listing, and the listing's marks after it", () => {
    const m = new ChatsModel({ isMine: (id) => id === "me", now: () => now });
    const entries = [5, 6, 7].map((at) => message("a", `m${at}`, "peer-a", at));
    m.showMarks(4, { a: { read: 6 } });
    m.showCached(
      [chat("a"), chat("b")],
      new Map([
        ["a", entries],
        ["b", [message("b", "n5", "peer-b", 5)]],
      ]),
    );
    expect(m.rows.value.map((r) => [r.key, r.unread])).toEqual([
      ["a", 1],
      ["b", 1],
    ]);
    m.showListed([chat("a"), chat("b")], new Map(), { a: { read: 5 }, b: { read: 5 } });
    m.showMarks(4, { a: { read: 7 } });
    expect(m.rows.value.filter((r) => r.id).map((r) => [r.key, r.unread])).toEqual([
      ["a", 2],
      ["b", 0],
    ]);
  });
});
