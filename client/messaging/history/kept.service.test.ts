// A received message that the screen showed is still in the thread after the page ends at once
// (a quit or a kill) and starts again on the same storage: from the cache, the archive, or the
// upload queue when the archive has not got it yet.
import { describe, expect, it } from "vitest";
import type { HostFetch } from "../../platform/host/fetch";
import { storeHistoryKey } from "../../account/history-key";
import { randomBytes } from "../../platform/bytes";
import { StoppingFactory } from "../../platform/testing/stopping-idb";
import { Crasher } from "../testing/crash";
import type { Page } from "../testing/devices";
import { Computer, TestClock, startPage } from "../testing/devices";
import { settle, useDevService } from "../testing/service-fixture";
import type { HistoryEntry } from "../types";

const fixture = useDevService();
let people = 0;

/** A transport on which the archive's requests of the given methods fail, as when the service is out of reach for them. */
const archiveFails =
  (...methods: string[]) =>
  (inner: HostFetch): HostFetch =>
  (input, init) =>
    methods.includes(init?.method ?? "GET") && new URL(String(input)).pathname === "/v1/archive"
      ? Promise.resolve(new Response(JSON.stringify({ error: { code: "unavailable" } }), { status: 503 }))
      : inner(input, init);

async function pair(bobKey: Uint8Array | null = randomBytes(32)) {
  const clock = new TestClock();
  const n = people++;
  const aliceLogin = await fixture.dev.account(`ka_${process.pid}_${n}`);
  const bobLogin = await fixture.dev.account(`kb_${process.pid}_${n}`);
  await fixture.dev.connect(aliceLogin, bobLogin);
  const bob = new Computer(bobLogin, bobKey);
  const computer = new Computer(aliceLogin, randomBytes(32));
  const alice = { computer, page: await startPage(fixture.service, computer, { clock }) };
  return { clock, alice, bob, bobLogin };
}

/** What the thread shows right after a start: the cached entries, then the newest archive page. */
async function shownAfterStart(page: Page, chatId: string): Promise<string[]> {
  const cached = (await page.engine.cache.cachedChat(chatId)) ?? [];
  const newest = await page.engine.archive.fetchArchivePage(chatId).then(
    (p) => p.entries,
    () => [] as HistoryEntry[],
  );
  return [...new Set([...cached, ...newest].map((e) => e.messageId))];
}

describe("a received message after the page ends at once and starts again", () => {
  const cases = [
    { name: "the next start uploads and reads the archive", restart: {} },
    { name: "the next start cannot upload", restart: { transport: archiveFails("POST") } },
    { name: "the next start reaches no archive", restart: { transport: archiveFails("POST", "GET") } },
  ];
  it.each(cases)("is in the thread: $name", async ({ restart }) => {
    const { clock, alice, bob, bobLogin } = await pair();
    const storage = new StoppingFactory(bob.factory);
    const crasher = new Crasher(Infinity, "before");
    const first = await startPage(fixture.service, bob, { clock, transport: crasher.wrap, storage: storage.factory });
    const chat = await alice.page.engine.directory.openDirectChat(bobLogin.userId);
    await alice.page.engine.runtime.settled();
    await settle([first]);
    // History pages read once, as the chats view does when it starts: the chat has a cache entry.
    await first.engine.archive.fetchArchivePage(chat.id);
    await first.engine.runtime.settled();

    // The moment the message shows, the page ends: no request leaves and nothing more is written.
    const shown = new Promise<HistoryEntry>((resolve) =>
      first.engine.runtime.bus.on("message", (entry) => {
        crasher.stop();
        storage.arm(1);
        resolve(entry);
      }),
    );
    const sent = await alice.page.engine.sender.sendText(chat, "shown, then the program ended");
    void first.engine.inbox.pullInbox().catch(() => undefined);
    expect((await shown).messageId).toBe(sent.messageId);

    const second = await startPage(fixture.service, bob, { clock, ...restart });
    expect(await shownAfterStart(second, chat.id)).toContain(sent.messageId);
    // Read again from the inbox, it is not shown a second time.
    await settle([second]);
    expect(second.received.map((e) => e.messageId)).not.toContain(sent.messageId);
  });
});

describe("a message received on a device that does not hold the history key yet", () => {
  const cases = [
    { name: "the account's only device", keyHolder: false },
    { name: "beside a device that holds it", keyHolder: true },
  ];
  it.each(cases)("is in the thread after a restart and once the key arrives: $name", async ({ keyHolder }) => {
    const historyKey = randomBytes(32);
    const { clock, alice, bob, bobLogin } = await pair(null);
    const first = await startPage(fixture.service, bob, { clock });
    const holder = keyHolder ? await startPage(fixture.service, new Computer(await fixture.dev.anotherLogin(bobLogin), historyKey), { clock }) : null;
    const pages = holder ? [first, holder] : [first];
    const chat = await alice.page.engine.directory.openDirectChat(bobLogin.userId);
    await alice.page.engine.runtime.settled();
    await settle(pages);
    const sent = await alice.page.engine.sender.sendText(chat, "before the key");
    await settle(pages);
    expect(first.received.map((e) => e.messageId)).toContain(sent.messageId);

    // A reload without the key still shows it; a reload once the key is stored still does.
    const second = await startPage(fixture.service, bob, { clock });
    await settle([second]);
    expect(await shownAfterStart(second, chat.id)).toContain(sent.messageId);
    await storeHistoryKey(second.vault, historyKey);
    const third = await startPage(fixture.service, bob, { clock });
    await settle([third]);
    expect(await shownAfterStart(third, chat.id)).toContain(sent.messageId);
    // And it reached the account's archive, for every other device of the account.
    await third.engine.archive.uploadArchive();
    const other = await startPage(fixture.service, new Computer(await fixture.dev.anotherLogin(bobLogin), historyKey), { clock });
    expect((await other.engine.archive.fetchWholeChat(chat.id)).map((e) => e.messageId)).toContain(sent.messageId);
  });
});

describe("a message deleted for everyone while it waits in the upload queue", () => {
  it.each([{ queue: "the receiver's" }, { queue: "the sender's" }])(
    "is neither shown from $queue queue nor uploaded from it later",
    async ({ queue }) => {
      let uploads = false;
      const { clock, alice, bob, bobLogin } = await pair();
      const transport = (inner: HostFetch): HostFetch => {
        const failing = archiveFails("POST")(inner);
        return (input, init) => (uploads ? inner(input, init) : failing(input, init));
      };
      const bobPage = await startPage(fixture.service, bob, { clock, ...(queue === "the receiver's" ? { transport } : {}) });
      const sender =
        queue === "the sender's"
          ? await startPage(fixture.service, new Computer(await fixture.dev.anotherLogin(alice.computer.login), alice.computer.historyKey), {
              clock,
              transport,
            })
          : alice.page;
      const chat = await sender.engine.directory.openDirectChat(bobLogin.userId);
      await sender.engine.runtime.settled();
      await settle([bobPage, alice.page, sender]);
      const sent = await sender.engine.sender.sendText(await sender.engine.directory.getChat(chat.id), "sent by mistake");
      await settle([bobPage, alice.page]);
      await sender.engine.sender.deleteForEveryone(sent);
      await settle([bobPage, alice.page, sender]);
      const keeper = queue === "the sender's" ? sender : bobPage;
      expect((await keeper.engine.archive.fetchArchivePage(chat.id)).entries.map((e) => e.messageId)).not.toContain(sent.messageId);

      uploads = true;
      await keeper.engine.archive.uploadArchive();
      const owner = queue === "the sender's" ? alice.computer : bob;
      const again = await startPage(fixture.service, new Computer(await fixture.dev.anotherLogin(owner.login), owner.historyKey), { clock });
      expect((await again.engine.archive.fetchWholeChat(chat.id)).map((e) => e.messageId)).not.toContain(sent.messageId);
    },
  );
});

describe("the newest page of a chat read while a message arrives", () => {
  it("leaves the message in the cache when its answer was made before the message reached the archive", async () => {
    // While held, a page request reaches the service at once and its answer waits for the release.
    let held: { asked: () => void; answered: Promise<void> } | null = null;
    const transport =
      (inner: HostFetch): HostFetch =>
      async (input, init) => {
        const answer = inner(input, init);
        const hold = (init?.method ?? "GET") === "GET" && new URL(String(input)).pathname === "/v1/archive" ? held : null;
        if (hold) {
          await answer;
          hold.asked();
          await hold.answered;
        }
        return answer;
      };
    const { clock, alice, bob, bobLogin } = await pair();
    const page = await startPage(fixture.service, bob, { clock, transport });
    const chat = await alice.page.engine.directory.openDirectChat(bobLogin.userId);
    await alice.page.engine.runtime.settled();
    await settle([page]);
    await page.engine.archive.fetchArchivePage(chat.id);

    let release!: () => void;
    const asked = new Promise<void>((resolve) => {
      held = { asked: resolve, answered: new Promise<void>((answered) => (release = answered)) };
    });
    const reading = page.engine.archive.fetchArchivePage(chat.id);
    await asked;
    const sent = await alice.page.engine.sender.sendText(chat, "arrived while the page was on its way");
    await settle([page]);
    release();
    expect((await reading).entries.map((e) => e.messageId)).not.toContain(sent.messageId);
    await page.engine.runtime.settled();
    expect(((await page.engine.cache.cachedChat(chat.id)) ?? []).map((e) => e.messageId)).toContain(sent.messageId);
  });
});
