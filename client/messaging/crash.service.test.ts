import { describe, expect, it } from "vitest";
import { randomBytes } from "../platform/bytes";
import { newUuid } from "./ids";
import type { CrashMode } from "./testing/crash";
import { StoppingFactory } from "../platform/testing/stopping-idb";
import { Crasher } from "./testing/crash";
import type { Page } from "./testing/devices";
import { Computer, TestClock, startPage } from "./testing/devices";
import type { Chat, HistoryEntry } from "./types";
import { useDevService } from "./testing/service-fixture";

const fixture = useDevService();

// A small seeded generator, so that a failing run can be repeated.
function random(seed: number) {
  let state = seed >>> 0;
  return (n: number) => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state % n;
  };
}

/** The seed of this run: CRASH_SEED when set, else a new one; printed on every run so that any run can be repeated. */
function crashSeed(): number {
  const given = process.env["CRASH_SEED"];
  const seed = given === undefined ? Date.now() % 100_000 : Number(given);
  if (!Number.isSafeInteger(seed) || seed < 0) throw new Error(`CRASH_SEED must be a whole number of 0 or more, not "${given}"`);
  console.log(`crash test seed ${seed} (run again with CRASH_SEED=${seed})`);
  return seed;
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** One simulated computer whose page may be stopped at any request and started again from its vault. */
class Restartable {
  page!: Page;
  readonly log: HistoryEntry[] = [];
  /** Sends from before a stop handed back as not sent. */
  readonly unsent: HistoryEntry[] = [];
  constructor(
    readonly computer: Computer,
    private readonly clock: TestClock,
  ) {}

  async start(crasher?: Crasher, storage?: StoppingFactory): Promise<void> {
    this.page = await startPage(fixture.service, this.computer, {
      clock: this.clock,
      ...(crasher ? { transport: crasher.wrap } : {}),
      ...(storage ? { storage: storage.factory } : {}),
    });
    this.page.engine.runtime.bus.on("message", (entry) => void this.log.push(entry));
    this.page.engine.runtime.bus.on("unsent", (entry) => void this.unsent.push(entry));
  }

  async settle(): Promise<void> {
    await this.page.engine.inbox.pullInbox();
    await this.page.engine.runtime.settled();
  }
}

describe("a client stopped at random points", () => {
  it("loses no message, applies none twice, and sends a send that never left after the start or hands it back, stopped at a request or between the records of one write", async () => {
    const seed = crashSeed();
    const pick = random(seed);
    const clock = new TestClock();
    const aliceLogin = await fixture.dev.account(`crash_alice_${process.pid}`);
    const bobLogin = await fixture.dev.account(`crash_bob_${process.pid}`);
    await fixture.dev.connect(aliceLogin, bobLogin);
    const alice = new Restartable(new Computer(aliceLogin, randomBytes(32)), clock);
    const bob = new Restartable(new Computer(bobLogin, randomBytes(32)), clock);
    await alice.start();
    await bob.start();
    const opened = await alice.page.engine.directory.openDirectChat(bobLogin.userId);
    await alice.page.engine.runtime.settled();
    await bob.settle();
    await alice.settle();

    const attempted = new Map<string, { from: Restartable; text: string }>();
    const confirmed = new Set<string>();
    const neverLeft = new Set<string>();
    const chatOf = (who: Restartable): Promise<Chat> => who.page.engine.directory.getChat(opened.id);

    for (let round = 0; round < 50; round++) {
      const victim = pick(2) === 0 ? alice : bob;
      const other = victim === alice ? bob : alice;
      const mode: CrashMode = pick(2) === 0 ? "before" : "after";
      const targets = ["POST /v1/messages/inbox/ack", "POST /v1/messages/send"];
      const crasher = new Crasher(pick(3) === 0 ? targets[pick(2)]! : pick(16), mode);
      // Some rounds stop the page in its storage instead, at any write: often between two records of one step.
      const storage = pick(3) === 0 ? new StoppingFactory(victim.computer.factory) : undefined;
      if (storage) {
        crasher.spare();
        void storage.stopped.then(() => crasher.stop());
        // Waiting in the victim's inbox, so that it applies items while it may be stopped.
        const messageId = newUuid();
        attempted.set(messageId, { from: other, text: `round ${round} first` });
        await other.page.engine.sender.sendText(await chatOf(other), `round ${round} first`, [], undefined, { messageId });
        confirmed.add(messageId);
      }
      if (pick(4) === 0) clock.advance(21_000);

      // The victim starts, sends a few messages and reads its inbox, until it is stopped.
      const work = (async () => {
        // Mostly stopped after its start-up, sometimes during it.
        if (pick(5) === 0) crasher.arm();
        if (storage && pick(5) === 0) storage.arm(1 + pick(12));
        await victim.start(crasher, storage);
        crasher.arm();
        if (storage && !storage.hasStopped) storage.arm(1 + pick(12));
        for (let i = 0; i < 1 + pick(3); i++) {
          const messageId = newUuid();
          const text = `round ${round} message ${i}`;
          attempted.set(messageId, { from: victim, text });
          await victim.page.engine.sender.sendText(await chatOf(victim), text, [], undefined, { messageId });
          confirmed.add(messageId);
        }
        await victim.settle();
      })().catch(() => undefined);
      await Promise.race([work, crasher.crashed]);
      if (storage?.hasStopped) crasher.stop();
      // A page that got through its work without its storage stopping goes on normally.
      storage?.arm(Infinity);
      crasher.spare();
      if (crasher.point) {
        await pause(50);
        const { request, body } = crasher.point;
        if (request === "POST /v1/messages/send" && mode === "before") neverLeft.add((body as { messageId: string }).messageId);
        await victim.start();
      }
      // The other side sends one message too, so that both directions carry traffic.
      const messageId = newUuid();
      attempted.set(messageId, { from: other, text: `round ${round} reply` });
      await other.page.engine.sender.sendText(await chatOf(other), `round ${round} reply`, [], undefined, { messageId });
      confirmed.add(messageId);
      await victim.settle();
      await other.settle();
    }
    await alice.settle();
    await bob.settle();
    await Promise.all([alice, bob].map((who) => who.page.engine.archive.uploadArchive()));

    const context = `seed ${seed}`;
    for (const [who, peer] of [
      [alice, bob],
      [bob, alice],
    ] as const) {
      const seen = who.log.filter((e) => e.chatId === opened.id).map((e) => e.messageId);
      expect(new Set(seen).size, context).toBe(seen.length);
      const fromPeer = (id: string) => attempted.get(id)?.from === peer;
      // Everything the peer sent and saw confirmed arrived, in the order it was sent.
      const peerSent = [...attempted.keys()].filter((id) => fromPeer(id) && confirmed.has(id));
      const arrived = seen.filter(fromPeer);
      expect(
        peerSent.filter((id) => !arrived.includes(id)),
        context,
      ).toEqual([]);
      expect(
        arrived.filter((id) => [...attempted.keys()].includes(id)),
        context,
      ).toEqual([...attempted.keys()].filter((id) => arrived.includes(id)));
      const archived = (await who.page.engine.archive.fetchWholeChat(opened.id)).map((e) => e.messageId);
      expect(new Set(archived).size, context).toBe(archived.length);
      for (const id of arrived) expect(archived, context).toContain(id);
      // A send stopped before it left goes out after the start, or is handed back to its sender and reaches nobody.
      for (const id of neverLeft) {
        const handedBack = [alice, bob].some((w) => w.unsent.some((e) => e.messageId === id));
        expect(seen.includes(id), context).toBe(!handedBack);
        expect(archived.includes(id), context).toBe(!handedBack);
      }
    }
    expect(neverLeft.size + confirmed.size).toBeGreaterThan(0);
  }, 300_000);
});
