import { afterEach, describe, expect, it, vi } from "vitest";
import type { Messaging } from "../messaging/engine";
import type { Chat } from "../messaging/types";
import { ChatsModel } from "./chats-model";
import { ReadMarker } from "./read-marker";

afterEach(() => vi.useRealTimers());

const chat = { id: "c1", as: null, me: "me", kind: "direct", peer: { id: "bob", username: "bob", badges: [] } } as unknown as Chat;

function marker(options: { request?: boolean; present?: boolean } = {}) {
  const calls: [string, number, boolean, string | undefined][] = [];
  const model = new ChatsModel({ isMine: (id) => id === "me", now: () => 0 });
  model.showListed([chat], options.request ? new Map([["bob", { id: "q", userId: "bob", direction: "incoming" }]]) : new Map(), {});
  model.addEntries("c1", [
    { messageId: "m1", chatId: "c1", from: "bob", at: 100, text: "hi" },
    { messageId: "m2", chatId: "c1", from: "me", at: 200, text: "mine" },
  ]);
  model.selectedId.value = "c1";
  const present = { value: options.present ?? true };
  const engine = {
    receipts: { markRead: async (c: Chat, at: number, flag: boolean, id?: string) => void calls.push([c.id, at, flag, id]) },
    marks: { marksOf: async () => ({ read: 100 }) },
  } as unknown as Messaging;
  return { marker: new ReadMarker({ engine, model, isUserPresent: () => present.value }), calls, model, present };
}

describe("marking the open chat read", () => {
  it.each<[string, { gap: number; request?: boolean; present?: boolean }, unknown[]]>([
    ["near the end while present: the newest message of the other person, with a receipt", { gap: 120 }, [["c1", 100, true, "m1"]]],
    ["scrolled further up: nothing", { gap: 121 }, []],
    ["the person is away: nothing", { gap: 0, present: false }, []],
    ["a request from the peer waits for an answer: marked, without a receipt", { gap: 0, request: true }, [["c1", 100, false, "m1"]]],
  ])("%s", async (_name, c, expected) => {
    vi.useFakeTimers();
    const { marker: m, calls } = marker(c);
    m.threadShown("c1", c.gap);
    await vi.advanceTimersByTimeAsync(399);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(expected);
  });

  it("waits for the 400 ms once per message, and not at all for what is already read", async () => {
    vi.useFakeTimers();
    const { marker: m, calls, model, present } = marker();
    m.threadShown("c1", 0);
    await vi.advanceTimersByTimeAsync(300);
    m.threadShown("c1", 10);
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toHaveLength(1);
    expect(model.marks.value["c1"]?.read).toBe(100);
    m.threadShown("c1", 0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(1);
    // Gone away before the 400 ms were up: no mark.
    model.addEntries("c1", [{ messageId: "m3", chatId: "c1", from: "bob", at: 300, text: "later" }]);
    m.threadShown("c1", 0);
    present.value = false;
    await vi.advanceTimersByTimeAsync(400);
    expect(calls).toHaveLength(1);
  });
});
