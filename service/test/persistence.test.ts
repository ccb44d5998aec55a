import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { TestService, b64 } from "./harness.ts";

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
