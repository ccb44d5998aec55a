import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import Database from "better-sqlite3";
import * as opaque from "@serenity-kit/opaque";
import { TestService, b64 } from "./harness.ts";
import { tokenHash } from "../src/security/tokens.ts";
import { device, logIn, newcomer, pow, signUp } from "./signin-kit.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
});
afterAll(() => svc.stop());

describe("restart", () => {
  it("keeps accounts, tokens, chats, inboxes, the CA and the update key across a restart with the same data folder", async () => {
    const { a, b, chatId } = await svc.pair("persistent", "durable");
    await a.send(chatId);
    const ca = readFileSync(svc.running.caPath, "utf8");
    const updateKey = svc.running.updateKey;

    await svc.restart();

    expect(readFileSync(svc.running.caPath, "utf8")).toBe(ca);
    expect(svc.running.updateKey).toBe(updateKey);
    expect((await a.ok("GET", "/v1/accounts/me")).username).toBe("persistent");
    expect((await b.inbox()).map((i) => i.kind)).toEqual(["welcome", "app"]);
    expect((await a.ok("GET", `/v1/chats/${chatId}`)).epoch).toBe(1);
    // sequence numbers carry on
    await a.send(chatId);
    expect((await b.inbox()).map((i) => i.seq)).toEqual([1, 2, 3]);
    const fresh = await svc.ok("POST", "/v1/auth/refresh", { body: { transport: "bearer", refreshToken: b.refreshToken } });
    expect(fresh.accessToken).toEqual(expect.any(String));
  });
});

describe("data folders made before", () => {
  it("gain the columns added since, keeping their accounts and sessions", async () => {
    const dataDir = mkdtempSync(join(tmpdir(), "nalvek-service-old-"));
    const old = new Database(join(dataDir, "service.sqlite"));
    old.exec(`
      CREATE TABLE users (id TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK (kind IN ('account', 'persona')), username TEXT UNIQUE COLLATE NOCASE,
        name TEXT NOT NULL DEFAULT '', owner_id TEXT REFERENCES users(id), target_id TEXT REFERENCES users(id), quota_bytes INTEGER,
        max_file_bytes INTEGER, privacy TEXT NOT NULL DEFAULT '{}', created_at INTEGER NOT NULL);
      CREATE TABLE sessions (id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), confirmed INTEGER NOT NULL, device_name TEXT NOT NULL,
        platform TEXT NOT NULL, app_version TEXT NOT NULL, refresh_hash TEXT UNIQUE, created_at INTEGER NOT NULL, last_active INTEGER NOT NULL, ended_at INTEGER);
      CREATE TABLE official_posts (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, created_at INTEGER NOT NULL);
      CREATE TABLE signin_flows (id_hash TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK (kind IN ('signup', 'login', 'qr')), email TEXT COLLATE NOCASE,
        user_id TEXT REFERENCES users(id), number INTEGER NOT NULL, device_name TEXT NOT NULL, platform TEXT NOT NULL, app_version TEXT NOT NULL,
        confirmed_by TEXT CHECK (confirmed_by IN ('email', 'app', 'approval')), totp_passed INTEGER NOT NULL DEFAULT 0, totp_tries_left INTEGER NOT NULL,
        username TEXT COLLATE NOCASE, approval_id TEXT UNIQUE, approval TEXT CHECK (approval IN ('asked', 'approved', 'denied')), qr_token_hash TEXT UNIQUE,
        expires_at INTEGER NOT NULL);
    `);
    const userId = crypto.randomUUID();
    old.prepare("INSERT INTO users (id, kind, username, created_at) VALUES (?, 'account', 'oldtimer', 1)").run(userId);
    // used lately, so that the sweep does not end it as unused
    const lately = Date.now();
    old.prepare("INSERT INTO sessions VALUES (?, ?, 1, 'Old laptop', 'desktop', '0.1.0', ?, ?, ?, NULL)").run(crypto.randomUUID(), userId, tokenHash("old-refresh-token"), lately, lately);
    old.prepare("INSERT INTO official_posts (text, created_at) VALUES ('Welcome', 1)").run();
    old.close();

    const older = await TestService.start(dataDir);
    try {
      const tokens = await older.ok("POST", "/v1/auth/refresh", { body: { transport: "bearer", refreshToken: "old-refresh-token" } });
      expect(await older.ok("GET", "/v1/accounts/me", { token: tokens.accessToken })).toMatchObject({ id: userId, username: "oldtimer", hasRecoveryKey: false });
      expect((await older.ok("GET", "/v1/official", { token: tokens.accessToken })).posts.map((p: any) => p.text)).toEqual(["Welcome"]);
      await older.ok("PUT", "/v1/dev/limits", { body: { powDifficulty: 0 } });
      const { email, username } = newcomer("later");
      const first = await signUp(older, email, username);
      expect((await logIn(older, email)).answer.user.username).toBe(username);
      // a QR login keeps its sealed key in a column the old flows table lacked
      const { flowId, qrToken } = await older.ok("POST", "/v1/auth/qr/start", { body: { pow: await pow(older, "qr"), device } });
      const key = b64(Buffer.alloc(60, 9));
      await first.ok("POST", "/v1/auth/qr/approve", { body: { qrToken, key } });
      expect((await older.ok("POST", "/v1/auth/login/finish", { body: { flowId, device, transport: "bearer" } })).qrKey).toBe(key);
    } finally {
      await older.stop();
    }
  });
});

describe("passwords", () => {
  it("set before a restart still unlock after it: the OPAQUE server setup stays in the data folder", async () => {
    await opaque.ready;
    await svc.ok("PUT", "/v1/dev/limits", { body: { powDifficulty: 0 } });
    const { email, username } = newcomer("steady");
    const p = await signUp(svc, email, username);
    const { flowId } = await p.ok("POST", "/v1/auth/reauth/email/start", { body: { email } });
    const { messages } = await svc.ok("GET", `/v1/dev/mailbox?email=${encodeURIComponent(email)}`);
    const { reauthToken } = await p.ok("POST", "/v1/auth/reauth/email/finish", { body: { flowId, code: messages[0].code } });
    const password = "kept across restarts";
    const keyStretching = { "argon2id-custom": { iterations: 3, memory: 65536, parallelism: 4 } } as const;
    const registration = opaque.client.startRegistration({ password });
    const started = await p.ok("POST", "/v1/accounts/me/password/start", { body: { reauthToken, registrationRequest: registration.registrationRequest } });
    const { registrationRecord, exportKey } = opaque.client.finishRegistration({
      password,
      registrationResponse: started.registrationResponse,
      clientRegistrationState: registration.clientRegistrationState,
      keyStretching,
    });
    const seal = b64(Buffer.concat([Buffer.from([1]), Buffer.alloc(60, 7)]));
    await p.ok("POST", "/v1/accounts/me/password/finish", { body: { flowId: started.flowId, registrationRecord, historyKey: seal } });

    await svc.restart();

    const login = opaque.client.startLogin({ password });
    const { ke2, flowId: unlockFlow } = await p.ok("POST", "/v1/auth/unlock/password/start", { body: { ke1: login.startLoginRequest } });
    const finished = opaque.client.finishLogin({ password, clientLoginState: login.clientLoginState, loginResponse: ke2, keyStretching });
    expect(finished?.exportKey).toBe(exportKey);
    expect(await p.ok("POST", "/v1/auth/unlock/password/finish", { body: { flowId: unlockFlow, ke3: finished!.finishLoginRequest } })).toEqual({ historyKey: seal });
  });
});

describe("message lifetime", () => {
  it("erases an expired message: its archive copies go and its delete token stops working, while its inbox ciphertext stays", async () => {
    const { a, b, chatId } = await svc.pair("ephemeral1", "ephemeral2");
    await svc.ok("PUT", `/v1/dev/chats/${chatId}/auto-delete`, { body: { seconds: 2 } });
    expect((await a.ok("GET", `/v1/chats/${chatId}`)).autoDeleteSeconds).toBe(2);

    const { messageId, token } = await a.send(chatId);
    await a.ok("POST", "/v1/archive", { body: { entries: [{ chatId, messageId, blob: "AAAA" }] } });
    expect((await a.ok("GET", `/v1/archive?chatId=${chatId}`)).entries).toHaveLength(1);
    const deadline = Date.now() + 8000;
    while ((await a.ok("GET", `/v1/archive?chatId=${chatId}`)).entries.length > 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
    expect((await a.ok("GET", `/v1/archive?chatId=${chatId}`)).entries).toEqual([]);
    const revoke = await a.call("POST", "/v1/messages/revoke", { body: { chatId, messageId, deleteToken: b64(token) } });
    expect([revoke.status, revoke.json.error.code]).toEqual([404, "message_not_found"]);
    // the ciphertext stays in the inbox: the receiver still steps its group past it and drops it by its expiry
    expect((await b.inbox()).map((i) => i.kind)).toEqual(["welcome", "app"]);
  });
});
