import { describe, expect, it } from "vitest";
import { unwrap } from "../platform/api/client";
import { randomBytes } from "../platform/bytes";
import type { Page } from "./testing/devices";
import { Computer, TestClock, startPage } from "./testing/devices";
import type { ReadOwnProfile } from "./receipts";
import type { ReadOutcome } from "./types";
import { settle, useDevService } from "./testing/service-fixture";

let people = 0;

const fixture = useDevService();

const ownKeys = { name: "N".repeat(43), bio: "B".repeat(43), photo: { id: "44444444-4444-4444-8444-444444444444", key: "P".repeat(43) } };
const ownProfile: ReadOwnProfile = async () => ({ keys: ownKeys, photo: "nobody", bio: "connections" });

async function setUp(connected: boolean, readOwnProfile = ownProfile) {
  const clock = new TestClock();
  const n = people++;
  const alice = await fixture.dev.account(`rc_a_${process.pid}_${n}`);
  const bob = await fixture.dev.account(`rc_b_${process.pid}_${n}`);
  if (connected) await fixture.dev.connect(alice, bob);
  const aliceKey = randomBytes(32);
  const a1 = await startPage(fixture.service, new Computer(alice, aliceKey), { clock, readOwnProfile });
  const a2 = await startPage(fixture.service, new Computer(await fixture.dev.anotherLogin(alice), aliceKey), { clock, readOwnProfile: ownProfile });
  // Bob's device has no profile of his to hand out, so only Alice's keys travel.
  const b = await startPage(fixture.service, new Computer(bob, randomBytes(32)), { clock, readOwnProfile: async () => null });
  const pages = [a1, a2, b];
  await Promise.all(pages.map((p) => p.engine.privacy.loadPrivacy()));
  const chat = await a1.engine.directory.openDirectChat(bob.userId);
  await a1.engine.runtime.settled();
  await settle(pages);
  const reads: ReadOutcome[] = [];
  b.engine.runtime.bus.on("read", (r) => void reads.push(r));
  return { clock, pages, a1, a2, b, chat, reads };
}

/** Stores the privacy settings on the service and has the page read them again. */
async function setPrivacy(page: Page, body: object): Promise<void> {
  await page.engine.runtime.clientOf(null).withSession(() => unwrap(page.engine.runtime.clientOf(null).client.put("/v1/privacy", { body })));
  await page.engine.privacy.reloadPrivacy();
}

describe("receipts", () => {
  it("tells the peer what was read and the user's other devices through the self chat", async () => {
    const { a1, a2, b, chat, reads, pages } = await setUp(true);
    await a1.engine.directory.openSelfChat();
    await a1.engine.directory.listChats();
    await settle(pages);
    const message = await b.engine.sender.sendText(await b.engine.directory.getChat(chat.id), "read me");
    await settle(pages);
    expect(reads.filter((r) => r.kind === "delivered").map((r) => r.msg)).toContain(message.messageId);
    await a1.engine.receipts.markRead(chat, message.at, true, message.messageId);
    await settle(pages);
    expect(reads.filter((r) => r.kind === "read")).toEqual([{ kind: "read", chatId: chat.id, upTo: message.at, msg: message.messageId }]);
    expect((await b.engine.marks.marksOf(chat.id)).peerRead).toBe(message.at);
    expect((await a2.engine.marks.marksOf(chat.id)).read).toBe(message.at);
  });

  it("sends no read receipt when the setting is off, and ignores incoming ones while it is off", async () => {
    const { a1, b, chat, reads, pages } = await setUp(true);
    await setPrivacy(a1, { readReceipts: false });
    const message = await b.engine.sender.sendText(await b.engine.directory.getChat(chat.id), "read me");
    await settle(pages);
    await a1.engine.receipts.markRead(chat, message.at, true, message.messageId);
    await settle(pages);
    expect(reads.filter((r) => r.kind === "read")).toEqual([]);

    await setPrivacy(b, { readReceipts: false });
    await setPrivacy(a1, { readReceipts: true });
    const second = await b.engine.sender.sendText(await b.engine.directory.getChat(chat.id), "and me");
    await settle(pages);
    await a1.engine.receipts.markRead(chat, second.at, true, second.messageId);
    await settle(pages);
    expect(reads.filter((r) => r.kind === "read")).toEqual([]);
    expect((await b.engine.marks.marksOf(chat.id)).peerRead).toBeUndefined();
  });

  it("sends neither read nor delivered receipts to someone not connected", async () => {
    const { a1, b, chat, reads, pages } = await setUp(false);
    const message = await b.engine.sender.sendText(await b.engine.directory.getChat(chat.id), "hello stranger");
    await settle(pages);
    await a1.engine.receipts.markRead(chat, message.at, true, message.messageId);
    await settle(pages);
    expect(reads).toEqual([]);
  });

  it("hands the peer the profile keys its audiences allow, once per set of keys and devices, and the own devices what they lack", async () => {
    const { a1, a2, b, chat, pages } = await setUp(true);
    const profiles: string[] = [];
    b.engine.runtime.bus.on("profile", (p) => void profiles.push(p.userId));
    await a1.engine.receipts.shareProfileWith(chat);
    await settle(pages);
    expect(profiles).toEqual([a1.userId]);
    expect(await (await b.vault.read()).profileKeys.get(a1.userId)).toEqual({ name: ownKeys.name, bio: ownKeys.bio });
    const sends = () => a1.requests.filter((r) => r === "POST /v1/messages/send").length;
    const before = sends();
    await a1.engine.receipts.shareProfileWith(chat);
    expect(sends()).toBe(before);

    // Alice's first device tells her second one the keys it holds of others, through the self chat.
    const bobsKeys = { name: "M".repeat(43) };
    await a1.vault.update((r) => {
      r.profileKeys.set(b.userId, bobsKeys);
      return { record: r, result: null };
    });
    await a1.engine.directory.openSelfChat();
    await a1.engine.directory.listChats();
    await settle(pages);
    await a1.engine.receipts.syncOwnDevices();
    await settle(pages);
    expect(await (await a2.vault.read()).profileKeys.get(b.userId)).toEqual(bobsKeys);
    const synced = sends();
    await a1.engine.receipts.syncOwnDevices();
    expect(sends()).toBe(synced);
  });

  it("reads the own profile again after a failed read instead of keeping the failure", async () => {
    let reads = 0;
    const flaky: ReadOwnProfile = async () => {
      if (reads++ === 0) throw new Error("offline");
      return ownProfile();
    };
    const { a1, b, chat, pages } = await setUp(true, flaky);
    await expect(a1.engine.receipts.shareProfileWith(chat)).rejects.toThrow("offline");
    await a1.engine.receipts.shareProfileWith(chat);
    await settle(pages);
    expect(await (await b.vault.read()).profileKeys.get(a1.userId)).toEqual({ name: ownKeys.name, bio: ownKeys.bio });
    await a1.engine.receipts.shareProfileWith(chat);
    expect(reads).toBe(2);
  });
});
