import { Device } from "@nalvek/core-loader/core";
import { afterEach, describe, expect, it, vi } from "vitest";
import { unwrap } from "../platform/api/client";
import { Session } from "../platform/api/session";
import { randomBytes, toBase64Url, utf8 } from "../platform/bytes";
import { BridgeDouble } from "../platform/testing/bridge-double";
import { nodeHostFetch } from "../platform/testing/node-host";
import { NotInChatYet } from "./errors";
import { keyPackageRefused } from "./group/keeper";
import { localEpoch } from "./group/local";
import { groupIdOf } from "./ids";
import type { Login, Page } from "./testing/devices";
import { Computer, TestClock, startPage } from "./testing/devices";
import { useDevService } from "./testing/service-fixture";

let people = 0;

const fixture = useDevService();
afterEach(() => fixture.dev.faults([]));

async function pair() {
  const clock = new TestClock();
  const n = people++;
  const alice = await fixture.dev.account(`ga_${process.pid}_${n}`);
  const bob = await fixture.dev.account(`gb_${process.pid}_${n}`);
  await fixture.dev.connect(alice, bob);
  const a = await startPage(fixture.service, new Computer(alice, randomBytes(32)), { clock });
  const b = await startPage(fixture.service, new Computer(bob, randomBytes(32)), { clock });
  return { clock, alice, bob, a, b };
}

const epochOf = (page: Page, chatId: string) =>
  page.engine.runtime.setting.steps.withDeviceReadOnly((device) => localEpoch(device, groupIdOf(chatId)), { groups: [groupIdOf(chatId)] });

/** A login of `of` whose registered key differs from the key in the packages it hands out. */
async function deviceWithForeignPackages(of: Login): Promise<string> {
  const login = await fixture.dev.anotherLogin(of);
  const bridge = new BridgeDouble({ apiOrigin: fixture.service.origin, fetch: nodeHostFetch(fixture.service.ca), refreshToken: login.refreshToken });
  const session = new Session({ bridge, locks: null, storage: null, wipeLocal: async () => undefined });
  const call = <T>(path: string, body: unknown) => session.withSession(() => unwrap(session.apiClient().post<T>(path, { body })));
  const registered = Device.create(utf8(of.userId));
  const other = Device.create(utf8(of.userId));
  const { deviceId } = await call<{ deviceId: string }>("/v1/devices", {
    signatureKey: toBase64Url(registered.signatureKey()),
    credential: toBase64Url(registered.credential()),
  });
  await call("/v1/devices/key-packages", {
    keyPackages: other.keyPackages(2).map(toBase64Url),
    lastResort: toBase64Url(other.lastResortKeyPackage()),
  });
  registered.free();
  other.free();
  return deviceId;
}

describe("chat groups against the development service", () => {
  it("creates a new chat's group and only publishes its information when there is no one to add", async () => {
    const login = await fixture.dev.account(`solo_${process.pid}`);
    const page = await startPage(fixture.service, new Computer(login, randomBytes(32)));
    const before = page.requests.length;
    const self = await page.engine.directory.openSelfChat();
    await page.engine.runtime.settled();
    const made = page.requests.slice(before);
    expect(made).toContain("POST /v1/messages/group-info");
    expect(made).not.toContain("POST /v1/messages/commit");
    expect((await page.engine.directory.getChat(self.id)).joinInfo).toBe(true);
    expect(await epochOf(page, self.id)).toBe(0);
  });

  it("refuses a key package that does not match the device it was claimed for", async () => {
    const { alice, bob, a } = await pair();
    const rogue = await deviceWithForeignPackages(bob);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    try {
      const chat = await a.engine.directory.openDirectChat(bob.userId);
      await a.engine.runtime.settled();
      expect(warn).toHaveBeenCalledWith(keyPackageRefused);
      const after = await a.engine.directory.getChat(chat.id);
      expect(after.devices.map((d) => d.deviceId)).not.toContain(rogue);
      expect(after.devices.map((d) => d.userId).sort()).toEqual([alice.userId, bob.userId].sort());
    } finally {
      warn.mockRestore();
    }
  });

  it.each([
    ["before it registers", "/v1/devices"],
    ["after it registers, before its key packages arrive", "/v1/devices/key-packages"],
  ])("a chat opened while Bob's first device is starting (%s) holds that device before the next message", async (_when, heldPath) => {
    const clock = new TestClock();
    const n = people++;
    const alice = await fixture.dev.account(`ga_${process.pid}_${n}`);
    const bob = await fixture.dev.account(`gb_${process.pid}_${n}`);
    await fixture.dev.connect(alice, bob);
    const a = await startPage(fixture.service, new Computer(alice, randomBytes(32)), { clock });
    // Bob's first device stops at a step of its set-up while Alice opens the chat.
    let atUpload!: () => void;
    let release!: () => void;
    const reached = new Promise<void>((resolve) => (atUpload = resolve));
    const released = new Promise<void>((resolve) => (release = resolve));
    const starting = startPage(fixture.service, new Computer(bob, randomBytes(32)), {
      clock,
      transport: (inner) => async (input, init) => {
        if (init?.method === "POST" && new URL(String(input)).pathname === heldPath) {
          atUpload();
          await released;
        }
        return inner(input, init);
      },
    });
    await reached;
    const chat = await a.engine.directory.openDirectChat(bob.userId);
    await a.engine.runtime.settled();
    release();
    const b = await starting;

    await a.engine.sender.sendText(chat, "are you there?");
    expect((await a.engine.directory.getChat(chat.id)).devices.map((d) => d.deviceId)).toContain(b.deviceId);
    await b.engine.inbox.pullInbox();
    await b.engine.runtime.settled();
    expect(b.received.map((e) => e.text)).toEqual(["are you there?"]);
  });

  it("reads the inbox first when the service's epoch is ahead, and repeats the set-up once caught up", async () => {
    const { clock, bob, a, b } = await pair();
    const chat = await a.engine.directory.openDirectChat(bob.userId);
    await a.engine.runtime.settled();
    await b.engine.inbox.pullInbox();
    await b.engine.runtime.settled();
    // Bob's second device arrives; Alice adds it while Bob's first device is not reading.
    await startPage(fixture.service, new Computer(await fixture.dev.anotherLogin(bob), randomBytes(32)), { clock });
    clock.advance(21_000);
    await a.engine.groups.ensureGroup(chat);
    const serviceEpoch = (await a.engine.directory.getChat(chat.id)).epoch;
    expect(await epochOf(b, chat.id)).toBe(serviceEpoch - 1);
    const before = b.requests.length;
    await b.engine.groups.ensureGroup(await b.engine.directory.getChat(chat.id));
    const made = b.requests.slice(before);
    expect(made).toContain("GET /v1/messages/inbox");
    expect(made).not.toContain("POST /v1/messages/join");
    expect(await epochOf(b, chat.id)).toBe(serviceEpoch);
  });

  it("reads what its inbox held from the epoch before its own commit, and writes only in the new epoch", async () => {
    const { clock, bob, a, b } = await pair();
    const chat = await a.engine.directory.openDirectChat(bob.userId);
    await a.engine.runtime.settled();
    await b.engine.inbox.pullInbox();
    await b.engine.runtime.settled();
    // Bob writes while Alice is not reading; then Alice's check adds Bob's second device.
    const earlier = await b.engine.sender.sendText(await b.engine.directory.getChat(chat.id), "written before the commit");
    const second = await startPage(fixture.service, new Computer(await fixture.dev.anotherLogin(bob), randomBytes(32)), { clock });
    clock.advance(21_000);
    await a.engine.groups.ensureGroup(chat);
    expect(await epochOf(a, chat.id)).toBe((await a.engine.directory.getChat(chat.id)).epoch);
    const reply = await a.engine.sender.sendText(chat, "after the commit");
    for (const page of [a, b, second]) {
      await page.engine.inbox.pullInbox();
      await page.engine.runtime.settled();
    }
    expect(a.received.map((e) => e.messageId)).toContain(earlier.messageId);
    expect(b.received.map((e) => e.messageId)).toContain(reply.messageId);
    expect(second.received.map((e) => e.messageId)).toContain(reply.messageId);
  });

  it("a commit that gets no answer marks the chat as behind, so sending waits for the next set-up", async () => {
    const { clock, bob, a, b } = await pair();
    const chat = await a.engine.directory.openDirectChat(bob.userId);
    await a.engine.runtime.settled();
    await b.engine.inbox.pullInbox();
    await startPage(fixture.service, new Computer(await fixture.dev.anotherLogin(bob), randomBytes(32)), { clock });
    await fixture.dev.faults([{ path: "^/v1/messages/commit$", drop: true }]);
    clock.advance(21_000);
    // The dropped connection fails in the transport, as a fetch does.
    await expect(a.engine.groups.ensureGroup(chat)).rejects.toBeInstanceOf(TypeError);
    expect(a.engine.groups.isBehind(chat.id)).toBe(true);
    await expect(a.engine.sender.sendText(chat, "not yet")).rejects.toBeInstanceOf(NotInChatYet);
    await fixture.dev.faults([]);
    await a.engine.sender.sendText(chat, "now");
    await b.engine.inbox.pullInbox();
    expect(b.received.map((e) => e.text)).toEqual(["now"]);
    expect((await a.engine.directory.getChat(chat.id)).devices).toHaveLength(3);
  });
});
