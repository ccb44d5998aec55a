// The Account section's model over a scripted service: what it reads and when (the shared cache,
// again only after a change went through), what a refused change leaves, and that no sensitive
// change goes out before the reauth form has a token for it.
import { describe, expect, test, vi } from "vitest";
import { ApiClient, unwrap } from "../platform/api/client";
import { ReadCoalescer } from "../platform/api/pipeline";
import type { IdentityApi } from "../platform/device/setup";
import type { VaultRecord } from "../platform/store/record";
import { BridgeDouble } from "../platform/testing/bridge-double";
import type { SeenRequest } from "../platform/testing/scripted-fetch";
import { apiError, json, scriptedFetch } from "../platform/testing/scripted-fetch";
import type { AccountForm, AccountSettings } from "./settings-account";
import { createAccountSettings, keyGroups } from "./settings-account";
import type { ServiceCall } from "./settings-reads";
import { SettingsReads } from "./settings-reads";

type Route = (request: SeenRequest) => Response | Promise<Response>;
const none = () => new Response(null, { status: 204 });

function section(routes: Record<string, Route> = {}, me: Record<string, unknown> = {}) {
  const standard: Record<string, Route> = {
    "GET /v1/accounts/me": () => json({ id: "u1", username: "ada", hasPassword: false, hasRecoveryKey: true, profileLink: true, ...me }),
    "GET /v1/totp": () => json({ enabled: false }),
    "POST /v1/auth/reauth/email/start": () => json({ flowId: "reauth-flow" }),
    "POST /v1/auth/reauth/email/finish": (r) =>
      (r.body as { code: string }).code === "123456"
        ? json({ reauthToken: "fresh-token" })
        : apiError(400, "invalid_code", "That code is not correct."),
  };
  const transport = scriptedFetch((request) => {
    const route = routes[`${request.method} ${request.path}`] ?? standard[`${request.method} ${request.path}`];
    if (!route) throw new Error(`unexpected ${request.method} ${request.path}`);
    return route(request);
  });
  const api: IdentityApi = { client: new ApiClient(new BridgeDouble({ fetch: transport }), new ReadCoalescer()), withSession: (call) => call() };
  const call: ServiceCall = (method, path, options) => unwrap(api.client.request(method, path, options));
  const renamed = vi.fn();
  const signOut = vi.fn(() => Promise.resolve());
  const account = createAccountSettings({
    reads: new SettingsReads(call),
    api: () => api,
    vault: () => ({ read: async () => ({ historyKey: new Uint8Array(32) }) as VaultRecord, update: () => Promise.reject(new Error("not used")) }),
    bridge: async () => ({ saveDownload: async () => true }),
    clipboard: () => ({ writeText: async () => undefined }),
    userId: () => "u1",
    webOrigin: () => "https://web.example",
    loadCore: async () => undefined,
    events: new EventTarget(),
    renamed,
    reload: () => undefined,
    signOut,
  });
  const sent = (key: string) => transport.seen.filter((r) => `${r.method} ${r.path}` === key);
  return { account, sent, renamed, signOut };
}

const reauthOf = (account: AccountSettings) => {
  const form = account.form.value as Extract<AccountForm, { reauth: unknown }>;
  return form.reauth;
};

describe("the Account section", () => {
  test("reads the account and the authenticator once for repeated opens, and again only after a change went through", async () => {
    let name = "ada";
    const { account, sent, renamed } = section({
      "GET /v1/accounts/me": () => json({ id: "u1", username: name, profileLink: true }),
      "PUT /v1/accounts/me/username": (r) => {
        name = (r.body as { username: string }).username;
        return json({ username: name });
      },
    });
    await account.load();
    await account.load();
    expect(sent("GET /v1/accounts/me")).toHaveLength(1);
    expect(sent("GET /v1/totp")).toHaveLength(1);
    expect(account.profileLink.value).toBe("https://web.example/@ada");

    account.open("username");
    await account.changeUsername(" @grace_h ");
    expect(sent("PUT /v1/accounts/me/username")[0]!.body).toEqual({ username: "grace_h" });
    expect(renamed).toHaveBeenCalledWith("grace_h");
    expect(account.form.value).toBeNull();
    expect(account.status.value).toBe("Username changed.");
    expect(sent("GET /v1/accounts/me")).toHaveLength(2);
    expect(sent("GET /v1/totp")).toHaveLength(2);
    expect(account.view.value.account?.username).toBe("grace_h");
    expect(account.profileLink.value).toBe("https://web.example/@grace_h");
  });

  test.each([
    {
      what: "a taken username",
      route: "PUT /v1/accounts/me/username",
      answer: () => apiError(409, "username_taken", "This username is taken."),
      act: async (a: AccountSettings) => {
        a.open("username");
        await a.changeUsername("taken");
      },
      form: "username",
      error: "This username is taken.",
    },
    {
      what: "a wrong code for new backup codes",
      route: "POST /v1/totp/backup-codes",
      answer: () => apiError(400, "invalid_code", "That code is not correct."),
      act: async (a: AccountSettings) => {
        a.open("totp-codes");
        await a.makeBackupCodes("000000");
      },
      form: "totp-codes",
      error: "That code is not correct.",
    },
    {
      what: "an inactivity choice the service refuses",
      route: "PUT /v1/accounts/me/inactivity",
      answer: () => apiError(403, "not_confirmed", "Confirm this device from another of your devices first."),
      act: (a: AccountSettings) => a.setInactivity(3),
      form: null,
      error: "Confirm this device from another of your devices first.",
    },
  ])("$what keeps the form with the error line and reads nothing again", async ({ route, answer, act, form, error }) => {
    const { account, sent, renamed } = section({ [route]: answer });
    await account.load();
    await act(account);
    expect(sent(route)).toHaveLength(1);
    expect(account.form.value?.kind ?? null).toBe(form);
    expect(account.error.value).toBe(error);
    expect(account.status.value).toBeNull();
    expect(renamed).not.toHaveBeenCalled();
    expect(sent("GET /v1/accounts/me")).toHaveLength(1);
  });

  test.each([
    {
      what: "the email change",
      open: (a: AccountSettings) => a.openEmail(),
      route: "POST /v1/accounts/me/email/start",
      answer: () => json({ flowId: "email-flow" }),
      token: (body: unknown) => (body as { reauthToken: string }).reauthToken,
      after: "email-codes",
    },
    {
      what: "turning the authenticator off with a backup code",
      open: (a: AccountSettings) => a.useBackupCode(),
      route: "POST /v1/totp/disable",
      answer: none,
      token: (body: unknown) => (body as { reauthToken: string }).reauthToken,
      after: null,
    },
    {
      what: "deleting the account",
      open: (a: AccountSettings) => {
        a.open("delete");
        a.confirmDelete();
      },
      route: "POST /v1/accounts/me/delete",
      answer: none,
      token: (body: unknown) => (body as { reauthToken: string }).reauthToken,
      after: "delete-reauth",
    },
  ])("$what goes out only with the token of a confirmed email code", async ({ open, route, answer, token, after }) => {
    const { account, sent } = section({ [route]: answer });
    await account.load();
    open(account);
    const reauth = reauthOf(account);
    expect(reauth.stage.value).toBe("email");
    await reauth.sendCode("ada@example.test");
    expect(reauth.stage.value).toBe("code");
    expect(await reauth.submit("654321")).toBe(false);
    expect(reauth.error.value).toBe("That code is not correct.");
    expect(sent(route)).toHaveLength(0);

    expect(await reauth.submit("123456")).toBe(true);
    expect(sent(route)).toHaveLength(1);
    expect(token(sent(route)[0]!.body)).toBe("fresh-token");
    expect(account.form.value?.kind ?? null).toBe(after);
  });

  test("an answer without a token sends no change", async () => {
    const { account, sent } = section({ "POST /v1/auth/reauth/email/finish": () => json({}) });
    await account.load();
    account.openEmail();
    const reauth = reauthOf(account);
    await reauth.sendCode("ada@example.test");
    expect(await reauth.submit("123456")).toBe(false);
    expect(reauth.error.value).toBe("Something went wrong. Try again.");
    expect(sent("POST /v1/accounts/me/email/start")).toHaveLength(0);
  });

  test("a password that will not do is refused after the code, sends nothing, and the next try asks for a new code", async () => {
    const { account, sent } = section();
    await account.load();
    account.openPassword();
    const form = account.form.value as Extract<AccountForm, { kind: "password" }>;
    for (const [password, again, error] of [
      ["eleven char", "eleven char", "Use at least 12 characters."],
      ["twelve chars", "twelve charz", "The new passwords don’t match."],
    ] as const) {
      form.password.value = password;
      form.again.value = again;
      await form.reauth.sendCode("ada@example.test");
      expect(await form.reauth.submit("123456")).toBe(false);
      expect(form.reauth.error.value).toBe(error);
      expect(form.reauth.stage.value).toBe("email");
    }
    expect(sent("POST /v1/accounts/me/password/start")).toHaveLength(0);
    expect(account.form.value).toBe(form);
  });

  test("a deleted account signs this device out", async () => {
    const { account, signOut } = section({ "POST /v1/accounts/me/delete": none });
    await account.load();
    account.open("delete");
    account.confirmDelete();
    const reauth = reauthOf(account);
    await reauth.sendCode("ada@example.test");
    await reauth.submit("123456");
    expect(signOut).toHaveBeenCalledWith("ended");
  });

  test("the authenticator's backup codes show after it is turned on and go when another form opens or the section closes", async () => {
    const { account, sent } = section({
      "POST /v1/totp/setup": () => json({ flowId: "setup-flow", uri: "otpauth://totp/Nalvek:ada?secret=ABCDEFGH", secret: "ABCDEFGHIJ" }),
      "POST /v1/totp/enable": () => json({ backupCodes: ["aaaaa-bbbbb", "ccccc-ddddd"] }),
      "POST /v1/totp/backup-codes": () => json({ backupCodes: ["eeeee-fffff"] }),
    });
    await account.load();
    await account.startAuthenticator();
    expect(account.form.value).toMatchObject({ kind: "totp-setup", setup: { flowId: "setup-flow", secret: "ABCDEFGHIJ" } });
    await account.enableAuthenticator(" 123456 ");
    expect(sent("POST /v1/totp/enable")[0]!.body).toEqual({ flowId: "setup-flow", code: "123456" });
    expect(account.backupCodes.value).toEqual(["aaaaa-bbbbb", "ccccc-ddddd"]);
    expect(account.status.value).toBe("Authenticator on. Keep these backup codes somewhere safe.");
    account.open("totp-off");
    expect(account.backupCodes.value).toBeNull();

    await account.makeBackupCodes("123456").catch(() => undefined);
    account.close();
    expect([account.backupCodes.value, account.status.value, account.form.value]).toEqual([null, null, null]);
  });

  test.each([
    { secret: "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP", shown: "JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP" },
    { secret: "ABCDEF", shown: "ABCD EF" },
    { secret: "", shown: "" },
  ])("the key $secret is shown as $shown", ({ secret, shown }) => {
    expect(keyGroups(secret)).toBe(shown);
  });
});
