import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { randomBytes } from "../platform/bytes";
import { startDevService } from "../platform/testing/dev-service";
import type { DevService } from "../platform/testing/dev-service";
import { loadNodeCore } from "../platform/testing/node-core";
import { Computer, DevControls, startPage } from "./testing/devices";

let service: DevService;
let dev: DevControls;
let names = 0;
const username = (who: string) => `${who}_${process.pid}_${names++}`;

beforeAll(async () => {
  service = await startDevService();
  dev = new DevControls(service);
  await loadNodeCore();
}, 60_000);
afterAll(() => service?.stop());

describe("two people", () => {
  it("exchange messages in a direct chat", async () => {
    const alice = new Computer(await dev.account(username("alice")), randomBytes(32));
    const bob = new Computer(await dev.account(username("bob")), randomBytes(32));
    await dev.connect(alice.login, bob.login);
    const a = await startPage(service, alice);
    const b = await startPage(service, bob);

    const chat = await a.engine.directory.openDirectChat(bob.login.userId);
    await a.engine.groups.ensureGroup(chat);
    const sent = await a.engine.sender.sendText(chat, "hello bob");
    await b.engine.inbox.pullInbox();
    expect(b.received.map((e) => e.text)).toEqual(["hello bob"]);
    expect(b.received[0]).toMatchObject({ messageId: sent.messageId, from: alice.login.userId });

    const bobsChat = await b.engine.directory.getChat(chat.id);
    await b.engine.sender.sendText(bobsChat, "hi alice");
    await a.engine.inbox.pullInbox();
    expect(a.received.map((e) => e.text)).toEqual(["hello bob", "hi alice"]);
  });
});
