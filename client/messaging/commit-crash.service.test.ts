import { createRequire } from "node:module";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { randomBytes } from "../platform/bytes";
import { DeviceSteps } from "../platform/device/steps";
import { loadNodeCore } from "../platform/testing/node-core";
import { forgetLocalGroup } from "./group/local";
import { groupIdOf } from "./ids";
import type { HostFetch } from "../platform/host/fetch";
import type { CrashMode } from "./testing/crash";
import { Crasher } from "./testing/crash";
import type { Page } from "./testing/devices";
import { Computer, TestClock, logOut, startPage } from "./testing/devices";
import { settle, useDevService } from "./testing/service-fixture";

const fixture = useDevService();
let runs = 0;

/** What changes Bob's devices, so that Alice's next group check commits. */
type Change = "Bob's new device" | "Bob's device signed out";

/** A transport whose next read of a chat fails once `armed` is set (a connection lost after a start). */
class FlakyChatRead {
  armed = false;
  wrap =
    (inner: HostFetch): HostFetch =>
    async (input, init) => {
      if (this.armed && (init?.method ?? "GET") === "GET" && new URL(String(input)).pathname.startsWith("/v1/chats/")) {
        this.armed = false;
        throw new TypeError("Failed to fetch");
      }
      return inner(input, init);
    };
}

/** What Bob does while Alice's page is stopped: nothing, writes, or commits (his second device signed out) and then writes. */
type Meanwhile = "Bob waits" | "Bob writes" | "Bob commits and writes";

// Where Alice's page stops for good: at her commit (never left, or taken with the answer lost before
// the merged group was saved) or at the send right after it.
const points: [Change, string, CrashMode, Meanwhile][] = [
  ["Bob's new device", "POST /v1/messages/commit", "after", "Bob waits"],
  ["Bob's new device", "POST /v1/messages/commit", "before", "Bob waits"],
  ["Bob's new device", "POST /v1/messages/send", "after", "Bob waits"],
  ["Bob's new device", "POST /v1/messages/send", "before", "Bob waits"],
  ["Bob's device signed out", "POST /v1/messages/commit", "after", "Bob waits"],
  ["Bob's device signed out", "POST /v1/messages/send", "before", "Bob waits"],
  ["Bob's new device", "POST /v1/messages/commit", "after", "Bob writes"],
  ["Bob's new device", "POST /v1/messages/commit", "before", "Bob writes"],
  ["Bob's device signed out", "POST /v1/messages/commit", "after", "Bob writes"],
  ["Bob's device signed out", "POST /v1/messages/commit", "before", "Bob writes"],
  ["Bob's new device", "POST /v1/messages/commit", "after", "Bob commits and writes"],
  ["Bob's new device", "POST /v1/messages/commit", "before", "Bob commits and writes"],
];

/** Sends as a person does: tries again (after catching up) while the send fails. */
async function sendUntilSent(page: Page, chatId: string, text: string): Promise<string> {
  for (let attempt = 0; ; attempt++) {
    try {
      return (await page.engine.sender.sendText(await page.engine.directory.getChat(chatId), text)).messageId;
    } catch (failure) {
      if (attempt >= 4) throw failure;
      await page.engine.inbox.pullInbox();
      await page.engine.runtime.settled();
    }
  }
}

describe("a sender stopped around a commit of its own", () => {
  it.each(points)(
    "sends only what every device can read, and reads what Bob wrote, after a stop (%s, at %s, %s; %s)",
    async (change, request, mode, meanwhile) => {
      const run = `${process.pid}_${runs++}`;
      const clock = new TestClock();
      const aliceLogin = await fixture.dev.account(`cc_alice_${run}`);
      const bobLogin = await fixture.dev.account(`cc_bob_${run}`);
      await fixture.dev.connect(aliceLogin, bobLogin);
      const aliceComputer = new Computer(aliceLogin, randomBytes(32));
      let alice = await startPage(fixture.service, aliceComputer, { clock });
      const bob = await startPage(fixture.service, new Computer(bobLogin, randomBytes(32)), { clock });
      const bobSecondComputer = new Computer(await fixture.dev.anotherLogin(bobLogin), randomBytes(32));
      const bobSecond = change === "Bob's device signed out" ? await startPage(fixture.service, bobSecondComputer, { clock }) : undefined;
      const chat = await alice.engine.directory.openDirectChat(bobLogin.userId);
      await alice.engine.runtime.settled();
      await settle([alice, bob, ...(bobSecond ? [bobSecond] : [])]);
      const before = await sendUntilSent(alice, chat.id, "before");

      if (change === "Bob's new device") await startPage(fixture.service, bobSecondComputer, { clock });
      else await logOut(fixture.service, bobSecondComputer);
      clock.advance(21_000);

      const crasher = new Crasher(request, mode);
      const stopping = await startPage(fixture.service, aliceComputer, { clock, transport: crasher.wrap });
      await settle([stopping]).catch(() => undefined);
      clock.advance(21_000);
      crasher.arm();
      const sent = new Set([before]);
      const work = sendUntilSent(stopping, chat.id, "around the commit").then((id) => void sent.add(id));
      await Promise.race([work.catch(() => undefined), crasher.crashed]);
      expect(crasher.point?.request).toBe(request);

      // Bob goes on from what the service took of Alice's commit.
      const bobSent = new Set<string>();
      if (meanwhile !== "Bob waits") {
        if (meanwhile === "Bob commits and writes") {
          await logOut(fixture.service, bobSecondComputer);
          await bob.engine.groups.ensureGroup(await bob.engine.directory.getChat(chat.id));
        }
        await settle([bob]);
        bobSent.add(await sendUntilSent(bob, chat.id, "from Bob while Alice is away"));
      }

      // Started again on the same storage, Alice writes at once while her first group check fails on the way.
      const flaky = new FlakyChatRead();
      alice = await startPage(fixture.service, aliceComputer, { clock, transport: flaky.wrap });
      const current = await alice.engine.directory.getChat(chat.id);
      flaky.armed = true;
      try {
        sent.add((await alice.engine.sender.sendText(current, "right after the start")).messageId);
      } catch {
        // not sent: the person sees it fail
      }
      flaky.armed = false;
      await settle([alice, bob]);
      for (const text of ["after the start", "and once more"]) {
        sent.add(await sendUntilSent(alice, chat.id, text));
        clock.advance(21_000);
        await settle([alice, bob]);
      }

      // Alice took up her own commit instead of joining the group again, and read everything Bob wrote.
      const aliceRead = new Set(alice.received.filter((e) => e.chatId === chat.id && !e.op).map((e) => e.messageId));
      expect([...bobSent].filter((id) => !aliceRead.has(id))).toEqual([]);
      expect(alice.requests).not.toContain("POST /v1/messages/join");

      // Everything the service took from Alice is read by Bob.
      const accepted = acceptedFrom(alice, chat.id);
      for (const id of sent) expect(accepted).toContain(id);
      const read = new Set(bob.received.filter((e) => e.chatId === chat.id && !e.op).map((e) => e.messageId));
      expect(accepted.filter((id) => !read.has(id))).toEqual([]);
    },
  );
});

describe("a device stopped around its join of a chat", () => {
  it("reads what was written after a join the service took with its answer lost, and joins only once", async () => {
    const run = `${process.pid}_${runs++}`;
    const clock = new TestClock();
    const aliceLogin = await fixture.dev.account(`cj_alice_${run}`);
    const bobLogin = await fixture.dev.account(`cj_bob_${run}`);
    await fixture.dev.connect(aliceLogin, bobLogin);
    const alice = await startPage(fixture.service, new Computer(aliceLogin, randomBytes(32)), { clock });
    const bob = await startPage(fixture.service, new Computer(bobLogin, randomBytes(32)), { clock });
    const chat = await alice.engine.directory.openDirectChat(bobLogin.userId);
    await alice.engine.runtime.settled();
    await settle([alice, bob]);

    // Alice's second device joins the chat by itself and stops at the join.
    const second = new Computer(await fixture.dev.anotherLogin(aliceLogin), randomBytes(32));
    const crasher = new Crasher("POST /v1/messages/join", "after");
    const stopping = await startPage(fixture.service, second, { clock, transport: crasher.wrap });
    crasher.arm();
    const joining = stopping.engine.directory.getChat(chat.id).then((c) => stopping.engine.groups.ensureGroup(c));
    await Promise.race([joining.catch(() => undefined), crasher.crashed]);
    expect(crasher.point?.request).toBe("POST /v1/messages/join");

    await settle([alice, bob]);
    const written = [await sendUntilSent(bob, chat.id, "from Bob"), await sendUntilSent(alice, chat.id, "from Alice's first device")];
    const restarted = await startPage(fixture.service, second, { clock });
    await restarted.engine.groups.ensureGroup(await restarted.engine.directory.getChat(chat.id));
    await settle([restarted, alice, bob]);
    const mine = await sendUntilSent(restarted, chat.id, "from Alice's second device");
    await settle([restarted, alice, bob]);

    const read = restarted.received.filter((e) => e.chatId === chat.id && !e.op).map((e) => e.messageId);
    expect(written.filter((id) => !read.includes(id))).toEqual([]);
    expect(bob.received.map((e) => e.messageId)).toContain(mine);
    const joins = [...stopping.requests, ...restarted.requests].filter((r) => r === "POST /v1/messages/join");
    expect(joins).toHaveLength(1);
  });

  it("joins again when a join it kept never left, instead of writing in a group it cannot use", async () => {
    const run = `${process.pid}_${runs++}`;
    const clock = new TestClock();
    const aliceLogin = await fixture.dev.account(`ck_alice_${run}`);
    const bobLogin = await fixture.dev.account(`ck_bob_${run}`);
    await fixture.dev.connect(aliceLogin, bobLogin);
    const aliceComputer = new Computer(aliceLogin, randomBytes(32));
    const first = await startPage(fixture.service, aliceComputer, { clock });
    const bob = await startPage(fixture.service, new Computer(bobLogin, randomBytes(32)), { clock });
    const chat = await first.engine.directory.openDirectChat(bobLogin.userId);
    await first.engine.runtime.settled();
    await settle([first, bob]);
    await sendUntilSent(bob, chat.id, "so that Alice's device is not the group's only one");
    await settle([first, bob]);

    // Her group lost, Alice's device joins again and stops before the join leaves.
    const groupId = groupIdOf(chat.id);
    await new DeviceSteps(loadNodeCore, first.vault).withDevice((device) => ({ result: forgetLocalGroup(device, groupId) }), { groups: [groupId] });
    const crasher = new Crasher("POST /v1/messages/join", "before");
    const stopping = await startPage(fixture.service, aliceComputer, { clock, transport: crasher.wrap });
    crasher.arm();
    const joining = stopping.engine.directory.getChat(chat.id).then((c) => stopping.engine.groups.ensureGroup(c));
    await Promise.race([joining.catch(() => undefined), crasher.crashed]);
    expect(crasher.point?.request).toBe("POST /v1/messages/join");

    const alice = await startPage(fixture.service, aliceComputer, { clock });
    const mine = await sendUntilSent(alice, chat.id, "after joining again");
    await settle([alice, bob]);
    expect(bob.received.map((e) => e.messageId)).toContain(mine);
  });
});

/** Why the service refuses Alice's commit for its epoch. */
type Conflict = "Bob's new device joined by itself first" | "the request arrived twice";

/** A transport that holds Alice's first commit until `before` has run, and sends it twice when asked. */
class HeldCommit {
  constructor(
    private readonly before: () => Promise<void>,
    private twice: boolean,
  ) {}
  private held = false;
  wrap =
    (inner: HostFetch): HostFetch =>
    async (input, init) => {
      if (this.held || init?.method !== "POST" || new URL(String(input)).pathname !== "/v1/messages/commit") return inner(input, init);
      this.held = true;
      await this.before();
      if (this.twice) await inner(input, init);
      return inner(input, init);
    };
}

describe("a commit the service refuses for its epoch", () => {
  it.each<[Conflict]>([["Bob's new device joined by itself first"], ["the request arrived twice"]])(
    "leaves the sender writing only in the epoch its peers are in (%s)",
    async (conflict) => {
      const run = `${process.pid}_${runs++}`;
      const clock = new TestClock();
      const aliceLogin = await fixture.dev.account(`ec_alice_${run}`);
      const bobLogin = await fixture.dev.account(`ec_bob_${run}`);
      await fixture.dev.connect(aliceLogin, bobLogin);
      let bobSecond: Page | undefined;
      const held = new HeldCommit(async () => {
        if (!bobSecond || conflict !== "Bob's new device joined by itself first") return;
        await bobSecond.engine.groups.ensureGroup(await bobSecond.engine.directory.getChat(chat.id));
      }, conflict === "the request arrived twice");
      const alice = await startPage(fixture.service, new Computer(aliceLogin, randomBytes(32)), { clock, transport: held.wrap });
      const bob = await startPage(fixture.service, new Computer(bobLogin, randomBytes(32)), { clock });
      const chat = await alice.engine.directory.openDirectChat(bobLogin.userId);
      await alice.engine.runtime.settled();
      await settle([alice, bob]);
      const sent = new Set([await sendUntilSent(alice, chat.id, "before")]);

      bobSecond = await startPage(fixture.service, new Computer(await fixture.dev.anotherLogin(bobLogin), randomBytes(32)), { clock });
      clock.advance(21_000);
      sent.add(await sendUntilSent(alice, chat.id, "after the conflict"));
      await settle([alice, bob, bobSecond]);
      const bobSent = await sendUntilSent(bob, chat.id, "from Bob");
      sent.add(await sendUntilSent(alice, chat.id, "and once more"));
      await settle([alice, bob, bobSecond]);

      const accepted = acceptedFrom(alice, chat.id);
      for (const id of sent) expect(accepted).toContain(id);
      for (const reader of [bob, bobSecond]) {
        const read = new Set(reader.received.filter((e) => e.chatId === chat.id && !e.op).map((e) => e.messageId));
        expect(accepted.slice(1).filter((id) => !read.has(id))).toEqual([]);
      }
      expect(alice.received.map((e) => e.messageId)).toContain(bobSent);
      expect(alice.requests).not.toContain("POST /v1/messages/join");
    },
  );
});

interface Db {
  prepare(sql: string): { all(...params: unknown[]): { message_id: string }[] };
  close(): void;
}

/** The ids of the person's messages (not receipts) that the service took for the chat, read from its own database. */
function acceptedFrom(page: Page, chatId: string): string[] {
  const Database = createRequire(join(import.meta.dirname, "../../service/package.json"))("better-sqlite3") as new (
    path: string,
    options: object,
  ) => Db;
  const db = new Database(join(fixture.service.dataDir, "service.sqlite"), { readonly: true, fileMustExist: true });
  try {
    return db
      .prepare("SELECT message_id FROM messages WHERE chat_id = ? AND sender_id = ? AND quiet = 0 ORDER BY created_at")
      .all(chatId, page.userId)
      .map((row) => row.message_id);
  } finally {
    db.close();
  }
}
