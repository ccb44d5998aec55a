import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createCipheriv, createDecipheriv, createHash, diffieHellman, generateKeyPairSync, hkdfSync, randomBytes, createPublicKey, type KeyObject } from "node:crypto";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { TestService, b64, type Person } from "./harness.ts";
import { logIn, newcomer, pow, signUp } from "./signin-kit.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
  await svc.ok("PUT", "/v1/dev/limits", { body: { signInsPerHour: 10_000, codesPerHour: 1000, powDifficulty: 4 } });
});
afterAll(() => svc.stop());

const failure = (answer: { status: number; json: any }) => [answer.status, answer.json?.error?.code];
const utf8 = (text: string) => Buffer.from(text, "utf8");
const sha256 = (...parts: Buffer[]) => createHash("sha256").update(Buffer.concat(parts)).digest();

// Both sides of the handoff as a client does them, with node:crypto.

interface KeyPair {
  privateKey: KeyObject;
  publicKey: Buffer;
}

function x25519(): KeyPair {
  const { privateKey, publicKey } = generateKeyPairSync("x25519");
  return { privateKey, publicKey: Buffer.from(publicKey.export({ format: "jwk" }).x!, "base64url") };
}

const sharedSecret = (own: KeyObject, otherPublic: Buffer) =>
  diffieHellman({ privateKey: own, publicKey: createPublicKey({ key: { kty: "OKP", crv: "X25519", x: b64(otherPublic) }, format: "jwk" }) });

function sealingKey(secret: Buffer, requesterPublic: Buffer, answererPublic: Buffer): Buffer {
  return Buffer.from(hkdfSync("sha256", secret, Buffer.concat([requesterPublic, answererPublic]), "nalvek history-key handoff v1", 32));
}

function handoffCode(requesterPublic: Buffer, answererPublic: Buffer, requesterNonce: Buffer, answererNonce: Buffer): string {
  const n = sha256(utf8("nalvek handoff code v2"), requesterPublic, answererPublic, requesterNonce, answererNonce).readUInt32BE(0) % 1_000_000;
  const digits = String(n).padStart(6, "0");
  return `${digits.slice(0, 3)} ${digits.slice(3)}`;
}

class Requester {
  readonly keys = x25519();
  readonly nonce = randomBytes(16);
  readonly commit = sha256(utf8("nalvek handoff commit v2"), this.keys.publicKey, this.nonce);
  constructor(readonly device: Person) {}

  ask() {
    return this.device.call("POST", "/v1/sessions/key-request", { body: { publicKey: b64(this.keys.publicKey), commit: b64(this.commit) } });
  }

  poll() {
    return this.device.call("GET", "/v1/sessions/key-request");
  }

  reveal(nonce = this.nonce) {
    return this.device.call("POST", "/v1/sessions/key-reveal", { body: { nonce: b64(nonce) } });
  }

  open(answer: Buffer, reply: Buffer): Buffer {
    const answererPublic = answer.subarray(16, 48);
    expect(reply.subarray(0, 32)).toEqual(answererPublic);
    const key = sealingKey(sharedSecret(this.keys.privateKey, answererPublic), this.keys.publicKey, answererPublic);
    const decipher = createDecipheriv("aes-256-gcm", key, reply.subarray(32, 44));
    decipher.setAAD(utf8(this.device.userId));
    decipher.setAuthTag(reply.subarray(76));
    return Buffer.concat([decipher.update(reply.subarray(44, 76)), decipher.final()]);
  }
}

class Answerer {
  readonly keys = x25519();
  readonly nonce = randomBytes(16);
  constructor(readonly device: Person) {}

  get answer(): Buffer {
    return Buffer.concat([this.nonce, this.keys.publicKey]);
  }

  async entryOf(sessionId: string): Promise<any> {
    return ((await this.device.ok("GET", "/v1/sessions")).sessions as any[]).find((s) => s.id === sessionId);
  }

  answerRequest(sessionId: string, request: string, answer = this.answer) {
    return this.device.call("POST", `/v1/sessions/${sessionId}/key-answer`, { body: { answer: b64(answer), request } });
  }

  seal(requesterPublic: Buffer, historyKey: Buffer): Buffer {
    const key = sealingKey(sharedSecret(this.keys.privateKey, requesterPublic), requesterPublic, this.keys.publicKey);
    const iv = randomBytes(12);
    const cipher = createCipheriv("aes-256-gcm", key, iv);
    cipher.setAAD(utf8(this.device.userId));
    return Buffer.concat([this.keys.publicKey, iv, cipher.update(historyKey), cipher.final(), cipher.getAuthTag()]);
  }

  send(sessionId: string, request: string, sealed: Buffer) {
    return this.device.call("POST", `/v1/sessions/${sessionId}/history-key`, { body: { sealed: b64(sealed), request } });
  }
}

/** An account's first device and a new login by e-mail code, unconfirmed, that has no history key. */
async function newLogin(label: string): Promise<{ old: Person; fresh: Person; email: string }> {
  const { email, username } = newcomer(label);
  const old = await signUp(svc, email, username);
  return { old, fresh: (await logIn(svc, email)).person, email };
}

/** Runs the handoff up to the reveal; answers both sides and the entry the answerer saw. */
async function upToReveal(old: Person, fresh: Person) {
  const requester = new Requester(fresh);
  const answerer = new Answerer(old);
  expect((await requester.ask()).status).toBe(204);
  const seen = await answerer.entryOf(fresh.sessionId);
  if (!seen.confirmed) await old.ok("POST", `/v1/sessions/${fresh.sessionId}/confirm`);
  expect((await answerer.answerRequest(fresh.sessionId, seen.keyRequest)).status).toBe(204);
  expect((await requester.reveal()).status).toBe(204);
  return { requester, answerer, request: seen.keyRequest as string };
}

describe("history-key handoff", () => {
  it("relays request, answer, reveal and sealed reply so that both show the same code and the new device opens the key", async () => {
    const { old, fresh } = await newLogin("handoff");
    const requester = new Requester(fresh);
    const answerer = new Answerer(old);
    const historyKey = randomBytes(32);
    expect(failure(await requester.poll())).toEqual([404, "no_key_request"]);
    expect((await requester.ask()).status).toBe(204);
    expect(await requester.poll().then((a) => a.json)).toEqual({});

    const seen = await answerer.entryOf(fresh.sessionId);
    expect(seen).toMatchObject({ confirmed: false, needsAnswer: true, keyRequest: b64(requester.keys.publicKey), keyCommit: b64(requester.commit) });
    expect(seen).not.toHaveProperty("keyReveal");
    // an unconfirmed login cannot be handed the key
    expect(failure(await answerer.answerRequest(fresh.sessionId, seen.keyRequest))).toEqual([409, "session_not_confirmed"]);
    await old.ok("POST", `/v1/sessions/${fresh.sessionId}/confirm`);
    expect((await answerer.answerRequest(fresh.sessionId, seen.keyRequest)).status).toBe(204);

    const answer = Buffer.from((await requester.poll()).json.answer, "base64url");
    expect(answer).toEqual(answerer.answer);
    expect((await requester.reveal()).status).toBe(204);
    const revealed = Buffer.from((await answerer.entryOf(fresh.sessionId)).keyReveal, "base64url");
    expect(sha256(utf8("nalvek handoff commit v2"), Buffer.from(seen.keyRequest, "base64url"), revealed)).toEqual(Buffer.from(seen.keyCommit, "base64url"));
    expect(handoffCode(requester.keys.publicKey, answer.subarray(16), requester.nonce, answer.subarray(0, 16))).toBe(
      handoffCode(Buffer.from(seen.keyRequest, "base64url"), answerer.keys.publicKey, revealed, answerer.nonce),
    );

    const sealed = answerer.seal(requester.keys.publicKey, historyKey);
    expect((await answerer.send(fresh.sessionId, seen.keyRequest, sealed)).status).toBe(204);
    const done = (await requester.poll()).json;
    expect(Buffer.from(done.reply, "base64url")).toEqual(sealed);
    expect(requester.open(answer, Buffer.from(done.reply, "base64url"))).toEqual(historyKey);
    // the reply went out once, and the request with it
    expect(failure(await requester.poll())).toEqual([404, "no_key_request"]);
    expect(await answerer.entryOf(fresh.sessionId)).not.toHaveProperty("keyRequest");
  });

  it("a login confirmed before it asks is answered the same way", async () => {
    const { old, fresh } = await newLogin("preconfirmed");
    await old.ok("POST", `/v1/sessions/${fresh.sessionId}/confirm`);
    const { requester, answerer, request } = await upToReveal(old, fresh);
    const historyKey = randomBytes(32);
    expect((await answerer.send(fresh.sessionId, request, answerer.seal(requester.keys.publicKey, historyKey))).status).toBe(204);
    const { answer, reply } = (await requester.poll()).json;
    expect(requester.open(Buffer.from(answer, "base64url"), Buffer.from(reply, "base64url"))).toEqual(historyKey);
  });

  it("relays what it is given without judging it: a wrong reveal or a reply under another key reach the other side unchanged", async () => {
    const { old, fresh } = await newLogin("blind");
    const requester = new Requester(fresh);
    const answerer = new Answerer(old);
    await old.ok("POST", `/v1/sessions/${fresh.sessionId}/confirm`);
    await requester.ask();
    const { keyRequest } = await answerer.entryOf(fresh.sessionId);
    await answerer.answerRequest(fresh.sessionId, keyRequest);
    const wrongNonce = randomBytes(16);
    await requester.reveal(wrongNonce);
    expect((await answerer.entryOf(fresh.sessionId)).keyReveal).toBe(b64(wrongNonce));
    const forged = Buffer.concat([randomBytes(32), randomBytes(60)]);
    await answerer.send(fresh.sessionId, keyRequest, forged);
    expect((await requester.poll()).json.reply).toBe(b64(forged));
  });

  it("a withdrawn or replaced request is no longer answered", async () => {
    const { old, fresh } = await newLogin("withdrawn");
    await old.ok("POST", `/v1/sessions/${fresh.sessionId}/confirm`);
    const first = new Requester(fresh);
    const answerer = new Answerer(old);
    await first.ask();
    const { keyRequest: firstRequest } = await answerer.entryOf(fresh.sessionId);
    expect((await fresh.call("DELETE", "/v1/sessions/key-request")).status).toBe(204);
    expect((await fresh.call("DELETE", "/v1/sessions/key-request")).status).toBe(204);
    expect(await answerer.entryOf(fresh.sessionId)).not.toHaveProperty("keyRequest");
    expect(failure(await answerer.answerRequest(fresh.sessionId, firstRequest))).toEqual([404, "no_key_request"]);

    const second = new Requester(fresh);
    await second.ask();
    expect(failure(await answerer.answerRequest(fresh.sessionId, firstRequest))).toEqual([404, "no_key_request"]);
    expect((await answerer.answerRequest(fresh.sessionId, b64(second.keys.publicKey))).status).toBe(204);
    // asking again starts over
    await second.ask();
    expect(await second.poll().then((a) => a.json)).toEqual({});
  });

  it("the request of a session that ends goes with it", async () => {
    const { old, fresh } = await newLogin("ended");
    await old.ok("POST", `/v1/sessions/${fresh.sessionId}/confirm`);
    const requester = new Requester(fresh);
    await requester.ask();
    await fresh.ok("POST", "/v1/auth/logout", { body: { reason: "user" } });
    expect(svc.running.app.keyRequests.of(fresh.sessionId)).toBeUndefined();
    expect(failure(await new Answerer(old).answerRequest(fresh.sessionId, b64(requester.keys.publicKey)))).toEqual([404, "session_not_found"]);
  });
});

describe("who may do which step", () => {
  it("only confirmed sessions see key requests, and once answered only the answerer", async () => {
    const { old, fresh, email } = await newLogin("viewer");
    const unconfirmed = (await logIn(svc, email)).person;
    const third = (await logIn(svc, email)).person;
    await old.ok("POST", `/v1/sessions/${third.sessionId}/confirm`);
    await new Requester(fresh).ask();
    const entryFor = async (viewer: Person) => ((await viewer.ok("GET", "/v1/sessions")).sessions as any[]).find((s) => s.id === fresh.sessionId);
    expect(await entryFor(unconfirmed)).not.toHaveProperty("keyRequest");
    expect(await entryFor(third)).toHaveProperty("keyRequest");
    await old.ok("POST", `/v1/sessions/${fresh.sessionId}/confirm`);
    await new Answerer(old).answerRequest(fresh.sessionId, (await entryFor(old)).keyRequest);
    expect(await entryFor(third)).not.toHaveProperty("keyRequest");
    expect(await entryFor(old)).toHaveProperty("keyRequest");
  });

  it("a confirmed device of the account answers, once; the answerer alone sends, after the reveal, once", async () => {
    const { old, fresh, email } = await newLogin("steps");
    const unconfirmed = (await logIn(svc, email)).person;
    const other = (await logIn(svc, email)).person;
    await old.ok("POST", `/v1/sessions/${other.sessionId}/confirm`);
    await old.ok("POST", `/v1/sessions/${fresh.sessionId}/confirm`);
    const stranger = await signUp(svc, `x${email}`, `x${newcomer("outsider").username}`);
    const requester = new Requester(fresh);
    await requester.ask();
    const request = b64(requester.keys.publicKey);
    const answerer = new Answerer(old);

    expect(failure(await requester.reveal())).toEqual([409, "not_answered"]);
    expect(failure(await new Answerer(unconfirmed).answerRequest(fresh.sessionId, request))).toEqual([403, "not_confirmed"]);
    expect(failure(await new Answerer(stranger).answerRequest(fresh.sessionId, request))).toEqual([404, "session_not_found"]);
    expect(failure(await new Answerer(fresh).answerRequest(fresh.sessionId, request))).toEqual([409, "own_session"]);
    expect((await answerer.answerRequest(fresh.sessionId, request)).status).toBe(204);
    expect(failure(await new Answerer(other).answerRequest(fresh.sessionId, request))).toEqual([409, "already_answered"]);
    expect(failure(await answerer.answerRequest(fresh.sessionId, request))).toEqual([409, "already_answered"]);

    const sealed = answerer.seal(requester.keys.publicKey, randomBytes(32));
    expect(failure(await answerer.send(fresh.sessionId, request, sealed))).toEqual([409, "not_revealed"]);
    expect((await requester.reveal()).status).toBe(204);
    expect((await requester.reveal()).status).toBe(204);
    expect(failure(await requester.reveal(randomBytes(16)))).toEqual([409, "already_revealed"]);
    expect(failure(await new Answerer(other).send(fresh.sessionId, request, sealed))).toEqual([403, "not_answerer"]);
    expect(failure(await new Answerer(unconfirmed).send(fresh.sessionId, request, sealed))).toEqual([403, "not_confirmed"]);
    expect((await answerer.send(fresh.sessionId, request, sealed)).status).toBe(204);
    expect(failure(await answerer.send(fresh.sessionId, request, sealed))).toEqual([409, "already_sent"]);
    expect((await requester.poll()).json.reply).toBe(b64(sealed));
  });

  it("each step tells the other side over the realtime channel", async () => {
    const { old, fresh } = await newLogin("told");
    await old.ok("POST", `/v1/sessions/${fresh.sessionId}/confirm`);
    const [oldSocket, freshSocket] = [await svc.socket(old.accessToken), await svc.socket(fresh.accessToken)];
    const official = (f: any) => f.type === "official";
    const requester = new Requester(fresh);
    await requester.ask();
    await oldSocket.until(official, 1);
    const answerer = new Answerer(old);
    await answerer.answerRequest(fresh.sessionId, b64(requester.keys.publicKey));
    // the request itself reached the requester's sockets too, as one of the account's
    await freshSocket.until(official, 2);
    await requester.reveal();
    await oldSocket.until(official, 2);
    await answerer.send(fresh.sessionId, b64(requester.keys.publicKey), answerer.seal(requester.keys.publicKey, randomBytes(32)));
    await freshSocket.until(official, 3);
    oldSocket.close();
    freshSocket.close();
  });
});

describe("bad input on the handoff paths", () => {
  let old: Person;
  let fresh: Person;
  let request: string;
  beforeAll(async () => {
    ({ old, fresh } = await newLogin("sloppy"));
    await old.ok("POST", `/v1/sessions/${fresh.sessionId}/confirm`);
    const requester = new Requester(fresh);
    await requester.ask();
    request = b64(requester.keys.publicKey);
  });

  const n = (length: number) => b64(randomBytes(length));
  it.each([
    ["requester", "/v1/sessions/key-request", () => ({ publicKey: n(31), commit: n(32) })],
    ["requester", "/v1/sessions/key-request", () => ({ publicKey: n(32), commit: n(33) })],
    ["requester", "/v1/sessions/key-request", () => ({ publicKey: n(32) })],
    ["requester", "/v1/sessions/key-reveal", () => ({ nonce: n(15) })],
    ["requester", "/v1/sessions/key-reveal", () => ({ nonce: "not base64url!" })],
    ["answerer", "/v1/sessions/{id}/key-answer", () => ({ answer: n(47), request })],
    ["answerer", "/v1/sessions/{id}/key-answer", () => ({ answer: n(48), request: "abc" })],
    ["answerer", "/v1/sessions/{id}/history-key", () => ({ sealed: n(91), request })],
    ["answerer", "/v1/sessions/{id}/history-key", () => ({ sealed: n(92) })],
  ])("the %s's POST %s with a malformed body: 400 invalid_body", async (who, path, body) => {
    const p = who === "requester" ? fresh : old;
    const answer = await p.call("POST", path.replace("{id}", fresh.sessionId), { body: body() });
    expect(failure(answer)).toEqual([400, "invalid_body"]);
    expect(answer.json.error.message).toEqual(expect.any(String));
  });

  it("a refused step changes nothing", async () => {
    expect((await old.call("POST", `/v1/sessions/${fresh.sessionId}/key-answer`, { body: { answer: n(48), request } })).status).toBe(204);
    expect(failure(await fresh.call("DELETE", "/v1/sessions/key-request", { body: "{" }))).toEqual([400, "bad_json"]);
    expect((await fresh.ok("GET", "/v1/sessions/key-request")).answer).toEqual(expect.any(String));
  });
});

describe("what the service stores", () => {
  it("holds only ciphertext: its SQLite files never contain the history key the devices exchange", async () => {
    const historyKey = randomBytes(32);
    const { old, fresh } = await newLogin("keeper");
    await old.ok("POST", `/v1/sessions/${fresh.sessionId}/confirm`);
    const { requester, answerer, request } = await upToReveal(old, fresh);
    await answerer.send(fresh.sessionId, request, answerer.seal(requester.keys.publicKey, historyKey));

    // a QR login sealing the same key under the code's secret
    const secret = randomBytes(32);
    const qrKey = Buffer.from(hkdfSync("sha256", secret, Buffer.alloc(32), "nalvek qr history key v1", 32));
    const iv = randomBytes(12);
    const cipher = createCipheriv("aes-256-gcm", qrKey, iv);
    cipher.setAAD(utf8(old.userId));
    const seal = Buffer.concat([iv, cipher.update(historyKey), cipher.final(), cipher.getAuthTag()]);
    const { qrToken } = await svc.ok("POST", "/v1/auth/qr/start", { body: { pow: await pow(svc, "qr"), device: { name: "Nalvek for Mac", platform: "desktop", appVersion: "0.1.31" } } });
    await old.ok("POST", "/v1/auth/qr/approve", { body: { qrToken, key: b64(seal) } });

    const stored = readdirSync(svc.dataDir)
      .filter((f) => f.startsWith("service.sqlite"))
      .map((f) => readFileSync(join(svc.dataDir, f)));
    expect(stored.length).toBeGreaterThan(0);
    // the sealed forms are there, the key is not, in no spelling
    expect(stored.some((file) => file.includes(seal))).toBe(true);
    for (const file of stored) {
      for (const form of [historyKey, utf8(b64(historyKey)), utf8(historyKey.toString("base64")), utf8(historyKey.toString("hex"))]) expect(file.includes(form)).toBe(false);
    }
  });
});
