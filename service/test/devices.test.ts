import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { randomBytes } from "node:crypto";
import { TestService, b64, credentialFor } from "./harness.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
});
afterAll(() => svc.stop());

describe("device registration", () => {
  it("registers once per session and refuses other keys for the same session", async () => {
    const p = await svc.account("registrant");
    const before = await p.call("GET", "/v1/devices/me");
    expect([before.status, before.json.error.code]).toEqual([404, "device_not_registered"]);

    const deviceId = await p.register();
    expect(await p.ok("GET", "/v1/devices/me")).toEqual({ deviceId });
    // the same keys again: the same device
    const again = await p.ok("POST", "/v1/devices", { body: { signatureKey: b64(p.signatureKey), credential: b64(credentialFor(p.userId)) } });
    expect(again.deviceId).toBe(deviceId);
    const other = await p.call("POST", "/v1/devices", { body: { signatureKey: b64(randomBytes(32)), credential: b64(credentialFor(p.userId)) } });
    expect([other.status, other.json.error.code]).toEqual([409, "device_keys_differ"]);
  });

  it.each([
    ["a credential naming someone else", () => credentialFor("3f1c3e3a-0000-4000-8000-000000000000"), 32, "bad_credential"],
    ["a credential that is not basic", () => Buffer.from([0, 2, 1, 65]), 32, "bad_credential"],
    ["a short signature key", null, 31, "invalid_body"],
  ])("refuses %s", async (_name, credential, keyLength, code) => {
    const p = await svc.account(`bad${keyLength}${code.length}${Math.floor(Math.random() * 1e6)}`);
    const cred = credential ? credential() : credentialFor(p.userId);
    const answer = await p.call("POST", "/v1/devices", { body: { signatureKey: b64(randomBytes(keyLength)), credential: b64(cred) } });
    expect([answer.status, answer.json.error.code]).toEqual([400, code]);
  });

  it("needs a registered device before key packages can be counted", async () => {
    const p = await svc.account("unregistered");
    const answer = await p.call("GET", "/v1/devices/key-packages/count");
    expect([answer.status, answer.json.error.code]).toEqual([403, "device_not_registered"]);
  });
});

describe("key packages", () => {
  it("hands out each ordinary package once, then the last-resort package again and again", async () => {
    const owner = await svc.account("kpowner");
    const claimer = await svc.account("kpclaimer");
    await owner.register();
    await claimer.register();
    await svc.ok("POST", "/v1/dev/connections", { body: { userIds: [owner.userId, claimer.userId] } });
    await claimer.ok("POST", "/v1/chats/direct", { body: { userId: owner.userId } });

    const ordinary = [randomBytes(100), randomBytes(100)];
    const lastResort = randomBytes(100);
    const up = await owner.ok("POST", "/v1/devices/key-packages", { body: { keyPackages: ordinary.map(b64), lastResort: b64(lastResort) } });
    expect(up).toEqual({ remaining: 2 });

    const claims: string[] = [];
    for (let i = 0; i < 4; i++) {
      const { devices } = await claimer.ok("POST", "/v1/devices/claim", { body: { userId: owner.userId } });
      expect(devices).toHaveLength(1);
      expect(devices[0].deviceId).toBe(owner.deviceId);
      claims.push(devices[0].keyPackage);
    }
    expect(claims).toEqual([b64(ordinary[0]!), b64(ordinary[1]!), b64(lastResort), b64(lastResort)]);
    expect(await owner.ok("GET", "/v1/devices/key-packages/count")).toEqual({ remaining: 0 });

    // a new last-resort package replaces the old one
    const newer = randomBytes(90);
    await owner.ok("POST", "/v1/devices/key-packages", { body: { keyPackages: [], lastResort: b64(newer) } });
    const { devices } = await claimer.ok("POST", "/v1/devices/claim", { body: { userId: owner.userId } });
    expect(devices[0].keyPackage).toBe(b64(newer));
  });

  it("claims one package per registered device and leaves out devices with none", async () => {
    const owner = await svc.account("twodevices");
    const second = await owner.otherSession();
    const third = await owner.otherSession();
    await Promise.all([owner.register(), second.register(), third.register()]);
    await owner.ok("POST", "/v1/devices/key-packages", { body: { keyPackages: [b64(randomBytes(50)), b64(randomBytes(50))] } });
    await second.ok("POST", "/v1/devices/key-packages", { body: { keyPackages: [b64(randomBytes(50))] } });
    const { devices } = await owner.ok("POST", "/v1/devices/claim", { body: { userId: owner.userId } });
    expect(devices.map((d: any) => d.deviceId).sort()).toEqual([owner.deviceId, second.deviceId].sort());
    expect(await owner.ok("GET", "/v1/devices/key-packages/count")).toEqual({ remaining: 1 });
  });

  it("keeps a stranger's packages and devices out of reach", async () => {
    const owner = await svc.account("private1");
    const stranger = await svc.account("nosy1");
    await owner.register();
    await owner.ok("POST", "/v1/devices/key-packages", { body: { keyPackages: [b64(randomBytes(50))] } });
    for (const [method, path, body] of [
      ["POST", "/v1/devices/claim", { userId: owner.userId }],
      ["GET", `/v1/devices/of/${owner.userId}`, undefined],
    ] as const) {
      const answer = await stranger.call(method, path, { body });
      expect([answer.status, answer.json.error.code]).toEqual([404, "user_not_found"]);
    }
    expect(await owner.ok("GET", "/v1/devices/key-packages/count")).toEqual({ remaining: 1 });
  });

  it("lists a chat member's registered devices with their signature keys", async () => {
    const a = await svc.account("listedone");
    const b = await svc.account("listedtwo");
    await a.register();
    await b.register();
    await a.ok("POST", "/v1/chats/direct", { body: { userId: b.userId } });
    expect(await a.ok("GET", `/v1/devices/of/${b.userId}`)).toEqual({ devices: [{ deviceId: b.deviceId, signatureKey: b64(b.signatureKey) }] });
  });

  it("refuses key packages that are not base64url", async () => {
    const p = await svc.account("sloppy");
    await p.register();
    const answer = await p.call("POST", "/v1/devices/key-packages", { body: { keyPackages: ["a+b/c="] } });
    expect([answer.status, answer.json.error.code]).toEqual([400, "invalid_body"]);
    expect(answer.json.error.message).toMatch(/^keyPackages\.0: /);
  });
});
