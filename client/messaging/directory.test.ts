import { describe, expect, it } from "vitest";
import { TryLater } from "../platform/device/steps";
import { updateRecord } from "../platform/store/vault";
import type { RecordStore } from "../platform/store/vault";
import { apiError, deferred, json } from "../platform/testing/scripted-fetch";
import { normaliseChat } from "./chat-record";
import { PinnedPeers, noPeer } from "./peers";
import { chatId, me, peer, scriptedEngine } from "./testing/scripted";

const member = (id: string, username = id.slice(0, 4)) => ({ id, username, badges: [] });
const serviceChat = (extra: Record<string, unknown> = {}) => ({
  id: chatId,
  kind: "direct",
  members: [member(me), member(peer, "bob")],
  epoch: 3,
  devices: [{ deviceId: "d1", userId: me }, { deviceId: "d2" }],
  joinInfo: { any: true },
  ...extra,
});

function memoryPins(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return { get: (id: string) => map.get(id), pin: (id: string, p: string) => void (map.has(id) || map.set(id, p)), map };
}

describe("normalising a chat answer", () => {
  it.each([
    ["a direct chat pins its first other member", serviceChat(), {}, { kind: "direct", peer: member(peer, "bob") }],
    ["the self chat pins none", serviceChat({ kind: "self", members: [member(me)] }), {}, { kind: "self", peer: null }],
    [
      "a known chat keeps its pinned peer when the service names someone else",
      serviceChat({ members: [member(me), member("mallory")] }),
      { [chatId]: peer },
      { kind: "direct", peer: { id: peer, username: "", badges: [] } },
    ],
    ["a chat pinned as self stays self", serviceChat(), { [chatId]: noPeer }, { kind: "self", peer: null }],
    ["an unknown kind without a peer is the service's", serviceChat({ kind: "group", members: [member(me)] }), {}, { kind: "group", peer: null }],
  ])("%s", (_name, answer, pinned, expected) => {
    const pins = memoryPins(pinned);
    expect(normaliseChat(answer, null, me, pins)).toMatchObject(expected);
  });

  it("fills defaults and cleans the device list", () => {
    const chat = normaliseChat({ id: chatId, devices: [{ deviceId: 5 }] }, "persona", "p1", memoryPins());
    expect(chat).toEqual({
      id: chatId,
      as: "persona",
      me: "p1",
      kind: "direct",
      epoch: 0,
      autoDeleteSeconds: 0,
      pinned: false,
      archived: false,
      markedUnread: false,
      mutedUntil: null,
      peer: null,
      devices: [{ deviceId: "", userId: "" }],
      joinInfo: false,
    });
  });
});

describe("pinned peers in the record", () => {
  it("seeds from the cached chat list only while the record holds no pinned peer", async () => {
    const { vault, cache } = await scriptedEngine(() => json({}));
    const key = (await vault.read()).historyKey!;
    await cache.writeList(key, [
      { id: "self-chat", kind: "self", peer: null },
      { id: "c2", kind: "direct", peer: { id: peer } },
    ]);
    const seeded = new PinnedPeers(vault, cache);
    await seeded.load();
    expect([seeded.get("self-chat"), seeded.get("c2")]).toEqual([noPeer, peer]);
    await expect.poll(async () => Object.fromEntries(await (await vault.read()).chatPeers.all())).toEqual({ "self-chat": null, c2: peer });

    await cache.writeList(key, [{ id: "c3", kind: "direct", peer: { id: peer } }]);
    const stored = new PinnedPeers(vault, cache);
    await stored.load();
    expect([stored.get("c2"), stored.get("c3")]).toEqual([peer, undefined]);
  });

  it("lets stored entries win over new ones from memory", async () => {
    const { vault, cache } = await scriptedEngine(() => json({}));
    const first = new PinnedPeers(vault, cache);
    await first.load();
    await vault.update((r) => {
      r.chatPeers.set(chatId, "stored-peer");
      return { record: r, result: null };
    });
    first.pin(chatId, "other-peer");
    await expect.poll(() => first.get(chatId)).toBe("stored-peer");
    expect(Object.fromEntries(await (await vault.read()).chatPeers.all())).toEqual({ [chatId]: "stored-peer" });
  });

  it("saves a pin made while an earlier save is being written", async () => {
    const { vault, cache } = await scriptedEngine(() => json({}));
    const writing = deferred<void>();
    let writes = 0;
    const slow: RecordStore = {
      read: () => vault.read(),
      readWithDevice: (scope) => vault.readWithDevice(scope),
      write: async (record) => {
        if (writes++ === 0) await writing.promise;
        await vault.write(record);
      },
      update: (change) => updateRecord(slow, change),
      withWriteLock: (work) => vault.withWriteLock(work),
    };
    const pins = new PinnedPeers(slow, cache);
    await pins.load();
    pins.pin("c1", peer);
    await expect.poll(() => writes).toBe(1);
    pins.pin("c2", "another-peer");
    writing.resolve();
    const reloaded = async () => {
      const again = new PinnedPeers(vault, cache);
      await again.load();
      return [again.get("c1"), again.get("c2")];
    };
    await expect.poll(reloaded).toEqual([peer, "another-peer"]);
  });
});

describe("membership test", () => {
  it.each([
    [403, false],
    [404, false],
    [410, false],
  ])("a chat read answered %i means not a member", async (status, expected) => {
    const { engine } = await scriptedEngine(() => apiError(status, "gone"));
    expect(await engine.directory.isChatMember(chatId, peer)).toBe(expected);
  });

  it("a failing read is TryLater, and the user's own id needs no read", async () => {
    const { engine, fetch } = await scriptedEngine(() => apiError(500, "down"));
    await expect(engine.directory.isChatMember(chatId, peer)).rejects.toBeInstanceOf(TryLater);
    const asked = fetch.seen.length;
    expect(await engine.directory.isChatMember(chatId, me)).toBe(true);
    expect(fetch.seen.length).toBe(asked);
  });

  it("accepts only the pinned peer, not a member the service swapped in", async () => {
    let answer = serviceChat();
    const { engine } = await scriptedEngine(() => json(answer));
    expect(await engine.directory.isChatMember(chatId, peer)).toBe(true);
    answer = serviceChat({ members: [member(me), member("mallory")] });
    const chat = await engine.directory.getChat(chatId);
    expect(chat.peer).toEqual({ id: peer, username: "", badges: [] });
    expect(await engine.directory.isChatMember(chatId, "mallory")).toBe(false);
  });
});

describe("people", () => {
  it("reuses a connected answer for 60 s and a not-connected one for 2 s", async () => {
    let relationship = "none";
    const { engine, fetch, clock } = await scriptedEngine(() => json({ relationship }));
    const asks = () => fetch.seen.filter((r) => r.path === `/v1/users/${peer}`).length;
    expect(await engine.directory.isConnected(peer)).toBe(false);
    clock.advance(1_500);
    expect(await engine.directory.isConnected(peer)).toBe(false);
    expect(asks()).toBe(1);
    clock.advance(600);
    relationship = "connected";
    expect(await engine.directory.isConnected(peer)).toBe(true);
    clock.advance(59_000);
    relationship = "none";
    expect(await engine.directory.isConnected(peer)).toBe(true);
    expect(asks()).toBe(2);
    clock.advance(1_100);
    expect(await engine.directory.isConnected(peer)).toBe(false);
    expect(asks()).toBe(3);
  });

  it("asks presence for the first 100 of 150 people, and nothing for none", async () => {
    const { engine, fetch } = await scriptedEngine(() => json({ statuses: {} }));
    await engine.directory.queryPresence([]);
    expect(fetch.seen).toHaveLength(0);
    await engine.directory.queryPresence(Array.from({ length: 150 }, (_, i) => `user-${i}`));
    expect((fetch.seen[0]!.body as { userIds: string[] }).userIds).toHaveLength(100);
  });

  it("keys contact requests of anonymous profiles by persona and user", async () => {
    const { engine } = await scriptedEngine((r) =>
      r.headers.get("X-Persona")
        ? json({ incoming: [{ id: "r2", user: { id: "u2" } }], outgoing: [] })
        : json({ incoming: [], outgoing: [{ id: "r1", user: { id: "u1" } }] }),
    );
    engine.runtime.startAnonymousProfile("p1", "device-p1");
    const requests = await engine.directory.listContactRequests();
    expect(Object.fromEntries(requests)).toEqual({
      u1: { id: "r1", userId: "u1", direction: "outgoing" },
      "p1:u2": { id: "r2", userId: "u2", direction: "incoming" },
    });
  });

  it("sends forEveryone only for a direct chat when removing it", async () => {
    const { engine, fetch } = await scriptedEngine(() => json({}));
    const chat = normaliseChat(serviceChat({ kind: "self", members: [member(me)] }), null, me, memoryPins());
    await engine.directory.removeChat(chat, true);
    expect(fetch.seen[0]!.body).toEqual({ chatId, forEveryone: false, removeChat: true });
  });
});
