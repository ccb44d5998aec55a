import { afterEach, describe, expect, it } from "vitest";
import { randomBytes } from "../platform/bytes";
import { Computer, startPage } from "../messaging/testing/devices";
import { useDevService } from "../messaging/testing/service-fixture";
import type { SelectedChat } from "./chats-model";
import { createChatSafety, hasSafetyNumber } from "./safety";

const fixture = useDevService();
afterEach(() => fixture.dev.faults([]));

const direct = { kind: "direct", persona: null, peerId: "u-bob", username: "bob" } as const;

describe("which chats have a safety number", () => {
  it.each([
    ["a direct chat with a person", direct, true],
    ["the self chat", { ...direct, kind: "self", peerId: null, username: "" }, false],
    ["a chat of an anonymous profile", { ...direct, persona: "p-1" }, false],
    ["an anonymous peer (a generated name, no username)", { ...direct, username: "Anonymous 3f2a" }, false],
    ["a peer not known yet", { ...direct, username: "" }, false],
    ["a group", { ...direct, kind: "group" }, false],
  ] as const)("%s: %s", (_, chat, has) => {
    expect(hasSafetyNumber(chat)).toBe(has);
  });
});

describe("the chat screens' safety numbers", () => {
  it("show the stored state at once, the fresh number after it, and keep the stored one when computing fails", async () => {
    const alice = await fixture.dev.account(`sa_a_${process.pid}`);
    const bob = await fixture.dev.account(`sa_b_${process.pid}`);
    await fixture.dev.connect(alice, bob);
    const a = await startPage(fixture.service, new Computer(alice, randomBytes(32)));
    await startPage(fixture.service, new Computer(bob, randomBytes(32)));
    const chat = await a.engine.directory.openDirectChat(bob.userId);
    const selected = { id: chat.id, kind: "direct", persona: null, peerId: bob.userId, username: bob.username } as SelectedChat;
    const stale = { seen: "0".repeat(60), verified: false, changed: false };
    await a.vault.update((record) => ({ record: { ...record, safety: { [bob.userId]: stale } }, result: undefined }));

    // The device lists fail: the stored number keeps showing.
    await fixture.dev.faults([{ path: "^/v1/devices/of/", status: 500 }]);
    const safety = createChatSafety({ engine: () => a.engine, vault: () => a.vault });
    await safety.check(selected);
    expect(safety.states.value.get(bob.userId)).toEqual({ number: stale.seen, verified: false, changed: false });
    expect((await a.vault.read()).safety).toEqual({ [bob.userId]: stale });

    // With the lists back, the real number replaces the stored one.
    await fixture.dev.faults([]);
    await safety.check(selected);
    const fresh = safety.states.value.get(bob.userId);
    expect(fresh).toMatchObject({ verified: false, changed: true });
    expect(fresh?.number).toMatch(/^\d{60}$/);
    expect(fresh?.number).not.toBe(stale.seen);
  });
});
