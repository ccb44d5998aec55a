import { describe, expect, it, vi } from "vitest";
import { randomBytes, toBase64Url, utf8 } from "../platform/bytes";
import { throwawayTokenHash } from "./group/post";
import { groupIdOf, newUuid } from "./ids";
import { RealtimeChannel } from "../platform/realtime/channel";
import type { InboxItem } from "./inbox/apply";
import type { Page } from "./testing/devices";
import { Computer, TestClock, startPage } from "./testing/devices";
import type { Chat } from "./types";
import { useDevService } from "./testing/service-fixture";

let people = 0;

const fixture = useDevService();

async function connectedPair() {
  const clock = new TestClock();
  const n = people++;
  const alice = await fixture.dev.account(`ra_${process.pid}_${n}`);
  const bob = await fixture.dev.account(`rb_${process.pid}_${n}`);
  await fixture.dev.connect(alice, bob);
  const bobComputer = new Computer(bob, randomBytes(32));
  const a = await startPage(fixture.service, new Computer(alice, randomBytes(32)), { clock });
  const b = await startPage(fixture.service, bobComputer, { clock });
  const chat = await a.engine.directory.openDirectChat(bob.userId);
  await a.engine.runtime.settled();
  await b.engine.inbox.pullInbox();
  await b.engine.runtime.settled();
  return { clock, alice, bob, bobComputer, a, b, chat };
}

/** Sends a content exactly as given (none of the sender's own rules), under a message id of choice. */
async function sendRaw(page: Page, chat: Chat, content: Record<string, unknown>, messageId = String(content["id"])): Promise<void> {
  const deleteTokenHash = toBase64Url(await throwawayTokenHash());
  const payload = await page.engine.runtime.setting.steps.withDevice(
    (device) => ({ result: toBase64Url(device.encrypt(groupIdOf(chat.id), utf8(JSON.stringify(content)))) }),
    { groups: [groupIdOf(chat.id)] },
  );
  await page.engine.runtime.call(null, "POST", "/v1/messages/send", { body: { chatId: chat.id, messageId, payload, deleteTokenHash } });
}

describe("receiving", () => {
  it("applies items pushed on the realtime channel in order, fetching only to close gaps", async () => {
    const { a, b, chat } = await connectedPair();
    const channel = new RealtimeChannel({
      apiOrigin: () => b.bridge.apiOrigin(),
      accessToken: () => b.bridge.currentAccessToken(),
      connectSocket: b.bridge.connectSocket,
      fetchMe: () => b.session.fetchMe(),
      clearReadCache: () => b.session.clearReadCache(),
      refreshPrivacy: () => undefined,
      typingIndicators: () => false,
      exportTypingSecret: () => Promise.reject(new Error("no typing here")),
    });
    const pulls: Promise<void>[] = [];
    channel.start({
      onInbox: (item, prev) => void pulls.push(b.engine.inbox.pullInbox(item ? ({ ...item, prev } as unknown as InboxItem) : undefined)),
      onTyping: () => undefined,
    });
    try {
      await expect.poll(() => pulls.length, { timeout: 10_000 }).toBeGreaterThan(0);
      const fetchesBefore = b.requests.filter((r) => r === "GET /v1/messages/inbox").length;
      const sent: string[] = [];
      for (let i = 0; i < 20; i++) sent.push((await a.engine.sender.sendText(chat, `pushed ${i}`)).messageId);
      await expect.poll(() => b.received.length, { timeout: 10_000 }).toBe(20);
      await Promise.all(pulls);
      expect(b.received.map((e) => e.messageId)).toEqual(sent);
      const fetches = b.requests.filter((r) => r === "GET /v1/messages/inbox").length - fetchesBefore;
      expect(fetches).toBeLessThan(20);
    } finally {
      channel.stop();
    }
  });

  it("applies what it can, marks unknown kinds, fixes future times, and skips faulty content with a warning", async () => {
    const { clock, a, b, chat } = await connectedPair();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    try {
      const now = clock.time;
      const poll = newUuid();
      const future = newUuid();
      await sendRaw(a, chat, { v: 1, id: poll, t: "poll", at: now });
      await sendRaw(a, chat, { v: 1, id: future, t: "text", text: "from the future", at: now + 3_600_000 });
      await sendRaw(a, chat, { v: 1, id: newUuid(), t: "text", text: "wrong id", at: now }, newUuid());
      await sendRaw(a, chat, { v: 1, id: newUuid(), t: "text", text: "", at: now });
      await sendRaw(a, chat, { v: 1, id: newUuid(), t: "receipt", upTo: now + 10_000_000, kind: "delivered", at: now });
      await b.engine.inbox.pullInbox();
      await b.engine.runtime.settled();

      expect(b.received.map((e) => [e.messageId, e.text, e.unsupported])).toEqual([
        [poll, "", true],
        [future, "from the future", undefined],
      ]);
      expect(b.received[1]!.at).toBeLessThan(now + 300_000);
      const skipped = warn.mock.calls.filter((call) => call[0] === "inbox item skipped:").map((call) => call[2]);
      expect(skipped).toEqual(["message: unknown or mismatched content", "message: empty"]);
      const marks = await b.engine.marks.marksOf(chat.id);
      expect(marks.peerDelivered).toBeLessThanOrEqual(clock.time + 300_000);
      expect(marks.peerDelivered).toBeGreaterThan(now + 299_000);
    } finally {
      warn.mockRestore();
    }
  });

  it("applies each item once when two windows of one device read the inbox at the same time", async () => {
    const { clock, a, b, bobComputer, chat } = await connectedPair();
    const second = await startPage(fixture.service, bobComputer, { clock, locks: b.locks });
    const sent: string[] = [];
    for (let i = 0; i < 30; i++) sent.push((await a.engine.sender.sendText(chat, `message ${i}`)).messageId);
    await Promise.all([b.engine.inbox.pullInbox(), second.engine.inbox.pullInbox(), b.engine.inbox.pullInbox()]);
    await Promise.all([b.engine.runtime.settled(), second.engine.runtime.settled()]);
    const applied = [...b.received, ...second.received].map((e) => e.messageId);
    expect(applied.sort()).toEqual([...sent].sort());
    expect((await b.vault.read()).inboxSeq).toBe((await second.vault.read()).inboxSeq);
  });
});
