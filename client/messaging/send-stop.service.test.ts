import { describe, expect, it } from "vitest";
import { randomBytes } from "../platform/bytes";
import type { HostFetch } from "../platform/host/fetch";
import { Crasher } from "./testing/crash";
import type { CrashMode } from "./testing/crash";
import { Computer, TestClock, logOut, startPage } from "./testing/devices";
import { settle, useDevService } from "./testing/service-fixture";
import type { HistoryEntry } from "./types";

const fixture = useDevService();
let runs = 0;

/**
 * Where the page stops, whether Bob's commit moves the group on meanwhile, and what becomes of the
 * send. Once the group moved on, whether the service took it cannot be asked without posting it,
 * which would hand Bob an unreadable copy when it did not: its text goes back to Alice either way.
 */
const cases: [Sent, CrashMode, Meanwhile, "kept" | "handed back", number][] = [
  ["a text", "after", "nothing", "kept", 1],
  ["a text", "before", "nothing", "kept", 1],
  ["a reaction", "after", "nothing", "kept", 1],
  ["a text", "after", "Bob's commit", "handed back", 1],
  ["a text", "before", "Bob's commit", "handed back", 0],
  ["a text", "before", "the service refuses it", "handed back", 0],
];

type Sent = "a text" | "a reaction";

type Meanwhile = "nothing" | "Bob's commit" | "the service refuses it";

/** A transport whose sends the service refuses for good while `refusing` is set. */
class RefusedSend {
  refusing = false;
  wrap =
    (inner: HostFetch): HostFetch =>
    async (input, init) => {
      if (!this.refusing || init?.method !== "POST" || new URL(String(input)).pathname !== "/v1/messages/send") return inner(input, init);
      const error = { code: "forbidden", message: "Not allowed." };
      return new Response(JSON.stringify({ error }), { status: 403, headers: { "Content-Type": "application/json" } });
    };
}

const idsIn = (entries: readonly HistoryEntry[], chatId: string, messageId: string) =>
  entries.filter((e) => e.chatId === chatId && e.messageId === messageId).length;

describe("a sender stopped while its message is on the way", () => {
  it.each(cases)("%s stopped %s the service took it, meanwhile %s; ends %s, Bob has it %i times", async (sent, mode, meanwhile, outcome, bobHas) => {
    const run = `${process.pid}_${runs++}`;
    const clock = new TestClock();
    const aliceLogin = await fixture.dev.account(`ss_alice_${run}`);
    const bobLogin = await fixture.dev.account(`ss_bob_${run}`);
    await fixture.dev.connect(aliceLogin, bobLogin);
    const aliceComputer = new Computer(aliceLogin, randomBytes(32));
    const bobSecondComputer = new Computer(await fixture.dev.anotherLogin(bobLogin), randomBytes(32));
    const alice = await startPage(fixture.service, aliceComputer, { clock });
    const bob = await startPage(fixture.service, new Computer(bobLogin, randomBytes(32)), { clock });
    const bobSecond = await startPage(fixture.service, bobSecondComputer, { clock });
    const chat = await alice.engine.directory.openDirectChat(bobLogin.userId);
    await alice.engine.runtime.settled();
    await settle([alice, bob, bobSecond]);
    const target = await alice.engine.sender.sendText(await alice.engine.directory.getChat(chat.id), "to react to");
    await settle([alice, bob, bobSecond]);

    const crasher = new Crasher("POST /v1/messages/send", mode);
    const stopping = await startPage(fixture.service, aliceComputer, { clock, transport: crasher.wrap });
    await settle([stopping]);
    crasher.arm();
    const stoppedChat = await stopping.engine.directory.getChat(chat.id);
    const sending =
      sent === "a text"
        ? stopping.engine.sender.sendText(stoppedChat, "on the way")
        : stopping.engine.sender.sendChange(stoppedChat, { target: target.messageId, kind: "react", emoji: "👍", on: true });
    void sending.catch(() => undefined);
    await crasher.crashed;
    const messageId = (crasher.point?.body as { messageId: string }).messageId;

    if (meanwhile === "Bob's commit") {
      await logOut(fixture.service, bobSecondComputer);
      await bob.engine.groups.ensureGroup(await bob.engine.directory.getChat(chat.id));
      await settle([bob]);
    }

    const refused = new RefusedSend();
    refused.refusing = meanwhile === "the service refuses it";
    const restarted = await startPage(fixture.service, aliceComputer, { clock, transport: refused.wrap });
    const seen: HistoryEntry[] = [];
    const unsent: HistoryEntry[] = [];
    restarted.engine.runtime.bus.on("message", (entry) => void seen.push(entry));
    restarted.engine.runtime.bus.on("unsent", (entry) => void unsent.push(entry));
    clock.advance(21_000);
    await settle([restarted, bob]);
    await restarted.engine.groups.ensureGroup(await restarted.engine.directory.getChat(chat.id));
    await restarted.engine.runtime.settled();
    await settle([restarted, bob]);
    await restarted.engine.archive.uploadArchive();
    refused.refusing = false;

    const archived = await restarted.engine.archive.fetchWholeChat(chat.id);
    expect(idsIn(bob.received, chat.id, messageId)).toBe(bobHas);
    if (outcome === "kept") {
      expect(idsIn(archived, chat.id, messageId)).toBe(1);
      expect(idsIn(seen, chat.id, messageId)).toBe(1);
      expect(unsent).toEqual([]);
    } else {
      expect(idsIn(archived, chat.id, messageId)).toBe(0);
      expect(unsent.map((e) => [e.messageId, e.text])).toEqual([[messageId, "on the way"]]);
    }
    // Sending goes on normally afterwards, and nothing is asked about twice.
    const next = await restarted.engine.sender.sendText(await restarted.engine.directory.getChat(chat.id), "next");
    await settle([restarted, bob]);
    expect(idsIn(bob.received, chat.id, next.messageId)).toBe(1);
    expect(idsIn(bob.received, chat.id, messageId)).toBe(bobHas);
  });
});
