import { describe, expect, it } from "vitest";
import { randomBytes, toBase64Url } from "../platform/bytes";
import type { TextContent } from "./content";
import { encodeContent } from "./content";
import { groupIdOf, newUuid } from "./ids";
import { forgetLocalGroup, localEpoch, memberKeysOf } from "./group/local";
import { reduceThread } from "./history/thread";
import type { Page } from "./testing/devices";
import { Computer, TestClock, logOut, startPage } from "./testing/devices";
import type { Chat } from "./types";
import { settle, useDevService } from "./testing/service-fixture";

const fixture = useDevService();

const texts = (page: Page, chatId: string) => page.received.filter((e) => e.chatId === chatId && !e.op).map((e) => e.text);
const ids = (page: Page, chatId: string) => page.received.filter((e) => e.chatId === chatId).map((e) => e.messageId);

async function groupView(page: Page, chatId: string) {
  const groupId = groupIdOf(chatId);
  return page.engine.runtime.setting.steps.withDeviceReadOnly(
    (device) => {
      const members = memberKeysOf(device, groupId)
        .map((m) => `${m.userId}:${Buffer.from(m.signatureKey).toString("hex")}`)
        .sort();
      return { epoch: localEpoch(device, groupId), members };
    },
    { groups: [groupId] },
  );
}

describe("Alice, Bob and Carol through the development service", () => {
  it("keep every device of a chat in its group and deliver each message exactly once, in order", async () => {
    const clock = new TestClock();
    const run = process.pid;
    const aliceKey = randomBytes(32);
    const bobKey = randomBytes(32);
    const aliceLogin = await fixture.dev.account(`alice_${run}`);
    const bobLogin = await fixture.dev.account(`bob_${run}`);
    const carolLogin = await fixture.dev.account(`carol_${run}`);
    await fixture.dev.connect(aliceLogin, bobLogin);
    const alice1 = new Computer(aliceLogin, aliceKey);
    const alice2 = new Computer(await fixture.dev.anotherLogin(aliceLogin), aliceKey);
    const bob1 = new Computer(bobLogin, bobKey);
    const bob2 = new Computer(await fixture.dev.anotherLogin(bobLogin), bobKey);
    const carol = new Computer(carolLogin, randomBytes(32));

    const a1 = await startPage(fixture.service, alice1, { clock });
    const a2 = await startPage(fixture.service, alice2, { clock });
    const b1 = await startPage(fixture.service, bob1, { clock });
    const b2 = await startPage(fixture.service, bob2, { clock });
    const c1 = await startPage(fixture.service, carol, { clock });
    let pages = [a1, a2, b1, b2, c1];
    await Promise.all(pages.map((p) => p.engine.privacy.loadPrivacy()));

    // Alice opens the chat: one commit adds her second device and both of Bob's.
    const opened = await a1.engine.directory.openDirectChat(bobLogin.userId);
    await a1.engine.runtime.settled();
    await settle(pages);
    const chat = await a1.engine.directory.getChat(opened.id);
    expect(chat.devices.map((d) => d.deviceId).sort()).toEqual([a1, a2, b1, b2].map((p) => p.deviceId).sort());
    expect(chat.epoch).toBe(1);
    const chatOf = (page: Page): Promise<Chat> => page.engine.directory.getChat(chat.id);

    // Texts, a reply, an edit, a reaction, a pin and a delete travel both ways.
    const hello = await a1.engine.sender.sendText(chat, "hello bob");
    await settle(pages);
    const bobsChat = await chatOf(b1);
    const reply = await b1.engine.sender.sendText(bobsChat, "hi alice", [], undefined, {
      reply: { id: hello.messageId, from: aliceLogin.userId, text: hello.text },
    });
    await settle(pages);
    const revoked = new Map<Page, string[]>(pages.map((p) => [p, []]));
    for (const page of pages) page.engine.runtime.bus.on("revoked", (r) => void revoked.get(page)!.push(r.messageId));
    await a2.engine.sender.sendChange(await chatOf(a2), { target: hello.messageId, kind: "edit", text: "hello, bob" });
    await b2.engine.sender.sendChange(await chatOf(b2), { target: hello.messageId, kind: "react", emoji: "👍", on: true });
    await settle(pages);
    await b1.engine.sender.sendChange(bobsChat, { target: hello.messageId, kind: "react", emoji: "❤️", on: true });
    await b1.engine.sender.sendChange(bobsChat, { target: reply.messageId, kind: "edit", text: "hi, alice" });
    await a1.engine.sender.sendChange(chat, { target: reply.messageId, kind: "pin", on: true });
    await a2.engine.sender.sendChange(await chatOf(a2), { target: reply.messageId, kind: "react", emoji: "😂", on: true });
    const oops = await b1.engine.sender.sendText(bobsChat, "oops");
    await settle(pages);
    const mistake = await a1.engine.sender.sendText(chat, "mistake");
    await settle(pages);
    await b1.engine.sender.deleteForEveryone(oops);
    await a1.engine.sender.deleteForEveryone(mistake);
    await settle(pages);
    for (const page of [a1, a2, b1, b2]) expect(texts(page, chat.id)).toEqual(["hello bob", "hi alice", "oops", "mistake"]);
    // The deleting device raises the event itself; every other device hears it from its inbox.
    for (const page of [a1, a2, b1, b2]) expect(revoked.get(page)!.sort()).toEqual([oops.messageId, mistake.messageId].sort());

    // Alice's self chat holds both of her devices.
    const self = await a1.engine.directory.openSelfChat();
    await settle(pages);
    expect(self.devices.map((d) => d.deviceId).sort()).toEqual([a1.deviceId, a2.deviceId].sort());
    await a2.engine.sender.sendText(await a2.engine.directory.getChat(self.id), "note to self");
    await settle(pages);
    expect(texts(a1, self.id)).toEqual(["note to self"]);

    // Carol talks to Alice alongside, but cannot post into Alice and Bob's chat.
    const carolsChat = await c1.engine.directory.openDirectChat(aliceLogin.userId);
    await c1.engine.runtime.settled();
    await settle(pages);
    await c1.engine.sender.sendText(await c1.engine.directory.getChat(carolsChat.id), "hi alice, carol here");
    await settle(pages);
    expect(texts(a1, carolsChat.id)).toEqual(["hi alice, carol here"]);
    expect(texts(a2, carolsChat.id)).toEqual(["hi alice, carol here"]);
    // Her ciphertext, posted with her token straight into Alice and Bob's chat, is refused and reaches no one.
    const content: TextContent = { v: 1, id: newUuid(), t: "text", at: clock.now(), text: "let me in" };
    const ciphertext = await c1.engine.runtime.setting.steps.withDevice(
      (device) => ({ result: device.encrypt(groupIdOf(carolsChat.id), encodeContent(content)) }),
      { groups: [groupIdOf(carolsChat.id)] },
    );
    const intrusion = c1.engine.runtime.call(null, "POST", "/v1/messages/send", {
      body: { chatId: chat.id, messageId: content.id, payload: toBase64Url(ciphertext), deleteTokenHash: toBase64Url(randomBytes(32)) },
    });
    await expect(intrusion).rejects.toMatchObject({ name: "ApiError", status: 404, code: "chat_not_found" });
    await settle(pages);
    for (const page of pages) expect(page.received.some((e) => e.text === "let me in")).toBe(false);

    // Bob's third device registers later and gets the next message.
    const bob3 = new Computer(await fixture.dev.anotherLogin(bobLogin), bobKey);
    const b3 = await startPage(fixture.service, bob3, { clock });
    pages = [...pages, b3];
    clock.advance(21_000);
    await a1.engine.sender.sendText(await chatOf(a1), "welcome, third device");
    await settle(pages);
    expect(texts(b3, chat.id)).toEqual(["welcome, third device"]);

    // Read and delivered receipts move the marks.
    const readEvents: string[] = [];
    a1.engine.runtime.bus.on("read", (r) => void readEvents.push(r.kind));
    const lastFromAlice = b1.received.filter((e) => e.chatId === chat.id && e.from === aliceLogin.userId).at(-1)!;
    await b1.engine.receipts.markRead(await chatOf(b1), lastFromAlice.at, true, lastFromAlice.messageId);
    await settle(pages);
    expect(readEvents).toContain("read");
    const aliceMarks = await a1.engine.marks.marksOf(chat.id);
    expect(aliceMarks.peerRead).toBe(lastFromAlice.at);
    expect(aliceMarks.peerDelivered).toBeGreaterThanOrEqual(lastFromAlice.at);
    expect((await b1.engine.marks.marksOf(chat.id)).read).toBe(lastFromAlice.at);

    // One device is offline for 200 messages, then catches up through the inbox in order.
    const offline = pages.filter((p) => p !== b2);
    const burst: string[] = [];
    for (let i = 0; i < 200; i++) {
      const text = `burst ${i}`;
      burst.push(text);
      await a1.engine.sender.sendText(chat, text);
    }
    await settle(offline);
    // It restarts before reading them: a new page over the same stored vault.
    const b2Before = b2.received;
    const b2Again = await startPage(fixture.service, bob2, { clock });
    pages = pages.map((p) => (p === b2 ? b2Again : p));
    await settle(pages);
    expect(texts(b2Again, chat.id)).toEqual(burst);
    b2Again.received.unshift(...b2Before);
    const restarted = b2Again;

    // A device whose local group is lost rejoins by external commit.
    await b1.engine.runtime.setting.steps.withDevice((device) => ({ result: forgetLocalGroup(device, groupIdOf(chat.id)) }), {
      groups: [groupIdOf(chat.id)],
    });
    clock.advance(21_000);
    await b1.engine.sender.sendText(await chatOf(b1), "back again");
    await settle(pages);
    for (const page of [a1, a2, restarted, b3]) expect(texts(page, chat.id).at(-1)).toBe("back again");
    expect(b1.requests).toContain("POST /v1/messages/join");

    // A message with a short lifetime disappears from history.
    await fixture.dev.autoDelete(chat.id, 3);
    const fleeting = await a1.engine.sender.sendText(await chatOf(a1), "gone soon");
    expect(fleeting.exp).toBe(fleeting.at + 3000);
    await settle(pages);
    const withFleeting = await restarted.engine.archive.fetchArchivePage(chat.id);
    expect(withFleeting.entries.map((e) => e.text)).toContain("gone soon");
    clock.advance(4_000);
    const afterExpiry = await restarted.engine.archive.fetchArchivePage(chat.id);
    expect(afterExpiry.entries.map((e) => e.text)).not.toContain("gone soon");
    expect((await restarted.engine.cache.cachedChat(chat.id))?.some((e) => e.text === "gone soon")).toBe(false);
    await fixture.dev.autoDelete(chat.id, 0);

    // Alice logs out her second device; the first send 20 s later removes it from the group first.
    await logOut(fixture.service, alice2);
    pages = pages.filter((p) => p !== a2);
    clock.advance(21_000);
    const before = a1.requests.length;
    await a1.engine.sender.sendText(await chatOf(a1), "without the old laptop");
    const made = a1.requests.slice(before);
    expect(made).toContain("POST /v1/messages/commit");
    expect(made.indexOf("POST /v1/messages/commit")).toBeLessThan(made.indexOf("POST /v1/messages/send"));
    await settle(pages);

    // Everyone agrees at the end: epochs, members, threads; nothing arrived twice.
    const views = await Promise.all([a1, b1, restarted, b3].map((p) => groupView(p, chat.id)));
    for (const view of views) expect(view).toEqual(views[0]);
    expect(views[0]!.members).toHaveLength(4);
    expect((await chatOf(a1)).epoch).toBe(views[0]!.epoch);
    for (const page of [a1, a2, b1, restarted, b3, c1]) {
      const seen = ids(page, chat.id);
      expect(new Set(seen).size).toBe(seen.length);
    }
    // Messages (changes may cross on the way) arrive in the order they were sent.
    const messages = (page: Page) => page.received.filter((e) => e.chatId === chat.id && !e.op).map((e) => e.messageId);
    for (const page of [b1, restarted, b3]) expect(messages(page)).toEqual(messages(a1).filter((id) => messages(page).includes(id)));
    const aliceThread = reduceThread(await a1.engine.archive.fetchWholeChat(chat.id), aliceLogin.userId);
    const bobThread = reduceThread(await b3.engine.archive.fetchWholeChat(chat.id), aliceLogin.userId);
    const shape = (t: typeof aliceThread) => ({
      messages: t.messages.map((m) => ({ id: m.messageId, text: m.text, edited: m.edited, reactions: m.reactions })),
      pinned: t.pinned,
    });
    expect(shape(bobThread)).toEqual(shape(aliceThread));
    const first = aliceThread.messages.find((m) => m.messageId === hello.messageId)!;
    expect(first).toMatchObject({ text: "hello, bob", reactions: { "❤️": [bobLogin.userId] } });
    expect(aliceThread.pinned).toEqual([reply.messageId]);
    expect(aliceThread.messages.some((m) => m.messageId === oops.messageId || m.messageId === mistake.messageId)).toBe(false);
    expect(aliceThread.messages.find((m) => m.messageId === reply.messageId)).toMatchObject({
      text: "hi, alice",
      reactions: { "😂": [aliceLogin.userId] },
    });
  }, 240_000);
});
