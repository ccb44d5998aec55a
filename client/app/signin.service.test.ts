// Sign-up, sign-in and the history key against the development service, through the sign-in
// page's application layer and the account operations on simulated computers: codes from the
// service's mailbox, the code in the app from the account's official channel, approvals and
// unlocks answered by another computer of the same account.
import * as OTPAuth from "otpauth";
import { afterEach, describe, expect, test } from "vitest";
import { WrongPassword, WrongPasswordLeft } from "../account/errors";
import { openWithRecoveryKey } from "../account/history-key";
import { finishEmailReauth, reauthWithPassword, startEmailReauth } from "../account/reauth";
import { makeNewRecoveryKey, setPassword, unlockWithPassword, unlockWithRecoveryKey } from "../account/unlock";
import { unwrap } from "../platform/api/client";
import { isApiError } from "../platform/api/errors";
import { useDevService } from "../messaging/testing/service-fixture";
import { loadNodeCore } from "../platform/testing/node-core";
import type { UnlockSetting } from "./history-key";
import { oldChatsPrompt } from "./history-key";
import type { AppPage } from "./testing/app-page";
import { AppComputer, openAppPage } from "./testing/app-page";
import type { SignInHarness } from "./testing/signin-page";
import { mailbox, nextCode, openSignInPage } from "./testing/signin-page";

const fixture = useDevService();
let people = 0;
const unique = (who: string) => `${who}${process.pid}x${people++}`;
const opened: { stop(): void }[] = [];

afterEach(() => {
  for (const page of opened.splice(0)) page.stop();
});

/** A computer that signs in through the page, not through the test controls. */
const newComputer = () => new AppComputer({ userId: "", username: "", sessionId: "", refreshToken: "" });

function signInPage(computer: AppComputer): SignInHarness {
  const harness = openSignInPage(fixture.service, computer);
  opened.push(harness.page);
  return harness;
}

type Platform = SignInHarness["platform"];

function get<T>(platform: Platform, path: string): Promise<T | undefined> {
  return platform.session.withSession(() => unwrap(platform.session.apiClient().get<T>(path)));
}

function post<T>(platform: Platform, path: string, body: unknown): Promise<T | undefined> {
  return platform.session.withSession(() => unwrap(platform.session.apiClient().post<T>(path, { body })));
}

const historyKeySetting = (platform: Platform): UnlockSetting => ({
  api: platform.identityApi(),
  vault: platform.vault,
  loadCore: loadNodeCore,
  userId: "",
  events: new EventTarget(),
});

async function currentSession(platform: Platform): Promise<{ id: string; confirmed: boolean }> {
  const answer = await get<{ sessions: { id: string; current: boolean; confirmed: boolean }[] }>(platform, "/v1/sessions");
  return answer!.sessions.find((s) => s.current)!;
}

async function toCodeStep(harness: SignInHarness, email: string): Promise<void> {
  harness.page.useEmail();
  await harness.page.submitEmail(email);
  expect(harness.page.error.value).toBeNull();
  expect(harness.page.step.value).toBe("code");
}

/** The code by email, typed into the boxes. */
async function confirmByEmail(harness: SignInHarness, email: string): Promise<void> {
  const seen = (await mailbox(fixture.service, email)).length;
  await harness.page.choose("email");
  expect(harness.page.method.value).toBe("email");
  harness.page.typeCode(await nextCode(fixture.service, email, seen));
  await expect.poll(() => harness.page.busy.value, { timeout: 10_000 }).toBeNull();
}

interface Account {
  email: string;
  username: string;
  recoveryKey: string;
  historyKey: Uint8Array;
  computer: AppComputer;
  platform: Platform;
}

async function signUp(): Promise<Account> {
  const username = unique("me");
  const email = `${username}@example.test`;
  const computer = newComputer();
  const harness = signInPage(computer);
  await toCodeStep(harness, email);
  expect(harness.page.number.value).toBe(0);
  await confirmByEmail(harness, email);
  expect(harness.page.step.value).toBe("username");
  harness.page.typeUsername(` @${username} `);
  await harness.page.submitUsername();
  expect(harness.page.error.value).toBeNull();
  expect([harness.page.step.value, harness.page.signUp.value]).toEqual(["recovery", true]);
  const historyKey = (await harness.platform.vault.read()).historyKey!;
  harness.page.openChats();
  expect(harness.assigned).toEqual(["/chats/"]);
  return { email, username, recoveryKey: harness.page.recoveryKey.value, historyKey, computer, platform: harness.platform };
}

/** A second computer of the account, signed in by an e-mail code (so without the history key). */
async function anotherDevice(account: Account): Promise<SignInHarness> {
  const harness = signInPage(newComputer());
  await toCodeStep(harness, account.email);
  await confirmByEmail(harness, account.email);
  expect(harness.page.error.value).toBeNull();
  expect(harness.assigned).toEqual(["/chats/"]);
  return harness;
}

function openChats(computer: AppComputer): AppPage {
  const page = openAppPage(fixture.service, computer);
  opened.push(page);
  return page;
}

describe("signing up", () => {
  test("an unknown email signs up: code by email, username, recovery key, a vault with the history key, then the chats", async () => {
    const account = await signUp();
    expect(account.historyKey).toHaveLength(32);
    const me = await get<{ username: string; hasPassword: boolean; hasRecoveryKey: boolean }>(account.platform, "/v1/accounts/me");
    expect(me).toMatchObject({ username: account.username, hasPassword: false, hasRecoveryKey: true });
    const sealed = await get<{ recoveryKey: string }>(account.platform, "/v1/accounts/me/recovery-key");
    expect(await openWithRecoveryKey(sealed!.recoveryKey, account.recoveryKey)).toEqual(account.historyKey);
    expect((await currentSession(account.platform)).confirmed).toBe(true);

    const chats = openChats(account.computer);
    await expect.poll(() => chats.app.screen.value.kind, { timeout: 20_000 }).toBe("chats");
  });

  test("a taken username keeps the step with the service's message", async () => {
    const first = await signUp();
    const email = `${unique("other")}@example.test`;
    const harness = signInPage(newComputer());
    await toCodeStep(harness, email);
    await confirmByEmail(harness, email);
    harness.page.typeUsername(first.username.toUpperCase());
    await harness.page.submitUsername();
    expect(harness.page.step.value).toBe("username");
    expect(harness.page.error.value).toEqual({ text: "This username is taken.", retryMinutes: null });
  });
});

describe("signing in on another device", () => {
  test("by an e-mail code: the device has no history key and waits for confirmation, which the development control gives", async () => {
    const account = await signUp();
    const harness = signInPage(newComputer());
    await toCodeStep(harness, account.email);
    expect(harness.page.number.value).toBeGreaterThanOrEqual(10);
    await confirmByEmail(harness, account.email);
    expect(harness.assigned).toEqual(["/chats/"]);
    expect((await harness.platform.vault.read()).historyKey).toBeNull();
    const session = await currentSession(harness.platform);
    expect(session.confirmed).toBe(false);
    expect((await fixture.service.call("POST", `/v1/dev/sessions/${session.id}/confirm`)).status).toBeLessThan(300);
    expect((await currentSession(harness.platform)).confirmed).toBe(true);
  });

  test("a wrong code empties the boxes and keeps the step", async () => {
    const account = await signUp();
    const harness = signInPage(newComputer());
    await toCodeStep(harness, account.email);
    const seen = (await mailbox(fixture.service, account.email)).length;
    await harness.page.choose("email");
    const right = await nextCode(fixture.service, account.email, seen);
    harness.page.typeCode(right === "000000" ? "111111" : "000000");
    await expect.poll(() => harness.page.error.value).not.toBeNull();
    expect([harness.page.step.value, harness.page.code.value]).toEqual(["code", ""]);
  });

  test("by the code in the app: only the account's own official channel carries it, and the session starts confirmed", async () => {
    const account = await signUp();
    const stranger = await signUp();
    const harness = signInPage(newComputer());
    await toCodeStep(harness, account.email);
    await harness.page.choose("app");
    expect([harness.page.method.value, harness.page.resendCountdown.value]).toEqual(["app", 60]);

    type Posts = { posts: { text: string }[] };
    const code = (posts: Posts | undefined) => posts?.posts.map((p) => /\b(\d{6})\b/.exec(p.text)?.[1]).find(Boolean);
    const seen = code(await get<Posts>(account.platform, "/v1/official"));
    expect(seen).toMatch(/^\d{6}$/);
    expect(code(await get<Posts>(stranger.platform, "/v1/official"))).toBeUndefined();
    harness.page.typeCode(seen!);
    await expect.poll(() => harness.assigned).toEqual(["/chats/"]);
    expect((await currentSession(harness.platform)).confirmed).toBe(true);
  });

  test("by a number typed on the other device: the page polls until the approval arrives", async () => {
    const account = await signUp();
    const harness = signInPage(newComputer());
    await toCodeStep(harness, account.email);
    await harness.page.choose("approve");
    expect(harness.page.method.value).toBe("approve");
    const approvals = await get<{ approvals: { id: string; deviceName: string }[] }>(account.platform, "/v1/auth/approvals");
    expect(approvals!.approvals).toEqual([expect.objectContaining({ deviceName: "Nalvek for Linux" })]);
    await post(account.platform, `/v1/auth/approvals/${approvals!.approvals[0]!.id}`, { number: harness.page.number.value });
    await expect.poll(() => harness.assigned, { timeout: 10_000 }).toEqual(["/chats/"]);
    expect((await currentSession(harness.platform)).confirmed).toBe(true);
  });

  test("a wrong number stops the login: the page says it was refused and offers the other ways", async () => {
    const account = await signUp();
    const harness = signInPage(newComputer());
    await toCodeStep(harness, account.email);
    await harness.page.choose("approve");
    const approvals = await get<{ approvals: { id: string }[] }>(account.platform, "/v1/auth/approvals");
    const wrong = harness.page.number.value === 10 ? 11 : 10;
    const failure = await post(account.platform, `/v1/auth/approvals/${approvals!.approvals[0]!.id}`, { number: wrong }).catch((e: unknown) => e);
    expect(isApiError(failure) && failure.code).toBe("wrong_number");
    await expect.poll(() => harness.page.method.value, { timeout: 10_000 }).toBe("choose");
    expect([harness.page.number.value, harness.page.error.value?.text]).toEqual([
      0,
      "The login was refused on your other device. Go back to try again.",
    ]);
  });

  test("with an authenticator: its code or a backup code after the e-mail code; a wrong one keeps the step", async () => {
    const account = await signUp();
    const setup = await post<{ flowId: string; secret: string }>(account.platform, "/v1/totp/setup", {});
    const totp = new OTPAuth.TOTP({ secret: OTPAuth.Secret.fromBase32(setup!.secret) });
    const enabled = await post<{ backupCodes: string[] }>(account.platform, "/v1/totp/enable", { flowId: setup!.flowId, code: totp.generate() });

    const harness = signInPage(newComputer());
    await toCodeStep(harness, account.email);
    await confirmByEmail(harness, account.email);
    expect(harness.page.step.value).toBe("totp");
    await harness.page.submitTotp(totp.generate() === "000000" ? "111111" : "000000");
    expect([harness.page.step.value, harness.page.error.value?.text]).toEqual(["totp", "That code is not correct."]);
    await harness.page.submitTotp(enabled!.backupCodes[0]!);
    expect(harness.assigned).toEqual(["/chats/"]);

    const again = signInPage(newComputer());
    await toCodeStep(again, account.email);
    await confirmByEmail(again, account.email);
    // The code of the next 30-second step: the one of this step was taken when the authenticator was turned on.
    await again.page.submitTotp(totp.generate({ timestamp: Date.now() + 30_000 }));
    expect(again.page.error.value).toBeNull();
    expect(again.assigned).toEqual(["/chats/"]);
  });

  test("an account without a sealed history key gets a fresh one at its next sign-in", async () => {
    const username = unique("old");
    const email = `${username}@example.test`;
    expect((await fixture.service.call("POST", "/v1/dev/accounts", { username, email })).status).toBeLessThan(300);
    const harness = signInPage(newComputer());
    await toCodeStep(harness, email);
    await confirmByEmail(harness, email);
    expect([harness.page.step.value, harness.page.signUp.value]).toEqual(["recovery", false]);
    const historyKey = (await harness.platform.vault.read()).historyKey!;
    const sealed = await get<{ recoveryKey: string }>(harness.platform, "/v1/accounts/me/recovery-key");
    expect(await openWithRecoveryKey(sealed!.recoveryKey, harness.page.recoveryKey.value)).toEqual(historyKey);
  });
});

describe("the history key on a new device", () => {
  /** Sets a password on the account's first computer, proving the account by its e-mail. */
  async function withPassword(account: Account, password: string): Promise<void> {
    const api = account.platform.identityApi();
    const seen = (await mailbox(fixture.service, account.email)).length;
    const flowId = await startEmailReauth(api, account.email);
    const token = await finishEmailReauth(api, flowId, await nextCode(fixture.service, account.email, seen));
    await setPassword(historyKeySetting(account.platform), token, password);
  }

  test("the password opens it on a new device; wrong passwords count the tries down to a wait", async () => {
    const account = await signUp();
    await withPassword(account, "correct horse battery");
    expect(await get(account.platform, "/v1/accounts/me")).toMatchObject({ hasPassword: true });

    const second = await anotherDevice(account);
    await unlockWithPassword(historyKeySetting(second.platform), "correct horse battery");
    expect((await second.platform.vault.read()).historyKey).toEqual(account.historyKey);

    const third = await anotherDevice(account);
    const tries: unknown[] = [];
    for (let attempt = 0; attempt < 4; attempt++)
      tries.push(await unlockWithPassword(historyKeySetting(third.platform), "wrong password").catch((e: unknown) => e));
    expect(tries.slice(0, 3).map((failure) => (failure instanceof WrongPasswordLeft ? failure.left : failure))).toEqual([2, 1, 0]);
    expect(tries[3]).toMatchObject({ name: "ApiError", status: 429 });
    expect((tries[3] as { retryAfter: number }).retryAfter).toBeGreaterThan(800);
    expect((await third.platform.vault.read()).historyKey).toBeNull();
  });

  test("the recovery key opens it; a new recovery key makes the old one fail", async () => {
    const account = await signUp();
    const second = await anotherDevice(account);
    const setting = historyKeySetting(second.platform);
    expect(await unlockWithRecoveryKey(setting, "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ")).toBe(false);
    expect(await unlockWithRecoveryKey(setting, account.recoveryKey.toLowerCase().replace(/-/g, " "))).toBe(true);
    expect((await second.platform.vault.read()).historyKey).toEqual(account.historyKey);

    const renewed = await makeNewRecoveryKey(historyKeySetting(account.platform));
    expect(renewed).not.toBe(account.recoveryKey);
    const third = historyKeySetting((await anotherDevice(account)).platform);
    expect(await unlockWithRecoveryKey(third, account.recoveryKey)).toBe(false);
    expect(await unlockWithRecoveryKey(third, renewed)).toBe(true);
  });

  test("the Old chats prompt offers the password once the account has one, and the recovery key unlocks and reloads", async () => {
    const account = await signUp();
    const plain = await anotherDevice(account);
    let reloads = 0;
    const first = oldChatsPrompt({ ...historyKeySetting(plain.platform), events: new EventTarget(), reload: () => void reloads++ });
    opened.push(first);
    await expect.poll(() => first.shown.value).toBe(true);
    expect(first.form.value?.hasPassword).toBe(false);
    first.form.value!.later();
    expect(first.form.value).toBeNull();
    first.syncNow();
    first.form.value!.choose("key");
    await first.form.value!.submitRecoveryKey(account.recoveryKey);
    expect(reloads).toBe(1);

    await withPassword(account, "another long password");
    const events = new EventTarget();
    const later = oldChatsPrompt({ ...historyKeySetting((await anotherDevice(account)).platform), events, reload: () => void reloads++ });
    opened.push(later);
    await expect.poll(() => later.form.value?.hasPassword).toBe(true);
    later.form.value!.later();
    events.dispatchEvent(new Event("cv-get-history"));
    const form = later.form.value!;
    form.choose("password");
    expect(await form.submitPassword("not it")).toBe(false);
    expect(form.notice.value).toEqual({ text: "Wrong password. {n} tries left.", values: { n: 2 } });
    expect(await form.submitPassword("another long password")).toBe(true);
    expect(reloads).toBe(2);

    const unlocked = oldChatsPrompt({ ...historyKeySetting(plain.platform), events: new EventTarget(), reload: () => undefined });
    opened.push(unlocked);
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(unlocked.shown.value).toBe(false);
  });
});

describe("reauthentication", () => {
  test("by e-mail and by password each give a token a password change accepts once", async () => {
    const account = await signUp();
    const api = account.platform.identityApi();
    const setting = historyKeySetting(account.platform);
    const seen = (await mailbox(fixture.service, account.email)).length;
    const flowId = await startEmailReauth(api, account.email);
    const byEmail = await finishEmailReauth(api, flowId, await nextCode(fixture.service, account.email, seen));
    await setPassword(setting, byEmail, "first password here");
    await expect(setPassword(setting, byEmail, "reused token here")).rejects.toMatchObject({ code: "reauth_required" });

    await expect(reauthWithPassword(api, "not the password")).rejects.toBeInstanceOf(WrongPassword);
    const byPassword = await reauthWithPassword(api, "first password here");
    await setPassword(setting, byPassword, "second password here");
    const second = await anotherDevice(account);
    await unlockWithPassword(historyKeySetting(second.platform), "second password here");
    expect((await second.platform.vault.read()).historyKey).toEqual(account.historyKey);
  });

  test("e-mail reauthentication refuses another address", async () => {
    const account = await signUp();
    await expect(startEmailReauth(account.platform.identityApi(), "someone@example.test")).rejects.toMatchObject({ status: 400 });
  });
});
