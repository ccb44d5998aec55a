// Device linking against the development service, between simulated computers of one account: a
// QR login approved with and without the code's secret, number approvals answered right, wrong and
// refused, new sessions confirmed or ended, and the history-key handoff in both orders of the two
// confirmations, with a tampered reply, a commitment the reveal does not match, and a withdrawal.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, test, vi } from "vitest";
import { newHandoffKeyPair } from "../account/handoff";
import type { KeyAnswer } from "../account/key-answer";
import { answerKeyRequest, sendHistoryKey } from "../account/key-answer";
import type { HandoffSetting } from "../account/key-request";
import { startKeyRequest, watchKeyRequest } from "../account/key-request";
import { listLinkingSessions } from "../account/sessions";
import { makeNewRecoveryKey } from "../account/unlock";
import { unwrap } from "../platform/api/client";
import { randomBytes, toBase64Url } from "../platform/bytes";
import { pageEvents } from "../platform/events";
import { loadNodeCore } from "../platform/testing/node-core";
import { useDevService } from "../messaging/testing/service-fixture";
import type { DeviceHandoff } from "./device-handoff";
import { startDeviceHandoff } from "./device-handoff";
import type { Linking } from "./linking";
import { startLinking } from "./linking";
import { qrPasteField } from "./qr-approval";
import { AppComputer, platformOf, signIn } from "./testing/app-page";
import type { SignInHarness } from "./testing/signin-page";
import { mailbox, nextCode, openSignInPage } from "./testing/signin-page";

const fixture = useDevService();
let people = 0;
const stops: (() => unknown)[] = [];
afterEach(async () => {
  for (const stop of stops.splice(0)) await stop();
});

type Platform = ReturnType<typeof platformOf>["platform"];

interface Device {
  platform: Platform;
  bridge: ReturnType<typeof platformOf>["bridge"];
  userId: string;
  setting: HandoffSetting;
}

interface Account {
  email: string;
  userId: string;
  historyKey: Uint8Array;
  /** The first computer: confirmed, with the history key. */
  first: Device;
}

const device = (platform: Platform, bridge: Device["bridge"], userId: string): Device => ({
  platform,
  bridge,
  userId,
  setting: { api: platform.identityApi(), vault: platform.vault, loadCore: loadNodeCore },
});

/** An account with an e-mail address and one confirmed computer holding a history key. */
async function newAccount(): Promise<Account> {
  const username = `link${process.pid}x${people++}`;
  const email = `${username}@example.test`;
  const answer = await fixture.service.call<{ userId: string; sessionId: string; refreshToken: string }>("POST", "/v1/dev/accounts", {
    username,
    email,
  });
  expect(answer.status).toBe(200);
  const login = { ...answer.body, username };
  const computer = new AppComputer(login);
  const historyKey = randomBytes(32);
  await signIn(fixture.service, computer, login, historyKey);
  const { platform, bridge } = platformOf(fixture.service, computer, {});
  await platform.vault.open(login.userId);
  // A sealed history key on the service, so that sign-ins finish instead of asking for a fresh key.
  await makeNewRecoveryKey({ api: platform.identityApi(), vault: platform.vault });
  return { email, userId: login.userId, historyKey, first: device(platform, bridge, login.userId) };
}

function signInPage(): SignInHarness {
  const harness = openSignInPage(fixture.service, new AppComputer({ userId: "", username: "", sessionId: "", refreshToken: "" }));
  stops.push(() => harness.page.stop());
  return harness;
}

/** The chats shell's linking on a device; "cv-check-logins" is raised by the test. */
function linkingOn(account: Account, options: { background?: boolean; preview?: "hidden" | "sender" | "full" } = {}) {
  const { first } = account;
  const events = new EventTarget();
  let reloads = 0;
  first.bridge.background = options.background ?? false;
  const linking = startLinking({
    ...first.setting,
    userId: account.userId,
    confirmed: true,
    bridge: first.bridge,
    preview: () => options.preview ?? "hidden",
    translate: (text, values) => text.replace(/\{(\w+)\}/g, (whole, name: string) => String(values?.[name] ?? whole)),
    events,
    isVisible: () => true,
    reload: () => void reloads++,
  });
  stops.push(() => linking.stop());
  return { linking, check: () => events.dispatchEvent(new Event("cv-check-logins")), reloads: () => reloads };
}

async function currentSession(platform: Platform): Promise<{ id: string; confirmed: boolean }> {
  const sessions = await listLinkingSessions(platform.identityApi());
  return sessions.find((s) => s.current)!;
}

/** Signs a new computer in by e-mail code (so without the history key) and answers it; confirmed only when `approve` approves. */
async function byEmailCode(account: Account): Promise<SignInHarness> {
  const harness = signInPage();
  harness.page.useEmail();
  await harness.page.submitEmail(account.email);
  const seen = (await mailbox(fixture.service, account.email)).length;
  await harness.page.choose("email");
  harness.page.typeCode(await nextCode(fixture.service, account.email, seen));
  await vi.waitFor(() => expect(harness.assigned).toEqual(["/chats/"]), { timeout: 15_000 });
  return harness;
}

/** A new computer at the number step of an e-mail sign-in. */
async function atNumber(account: Account): Promise<SignInHarness> {
  const harness = signInPage();
  harness.page.useEmail();
  await harness.page.submitEmail(account.email);
  await harness.page.choose("approve");
  expect(harness.page.method.value).toBe("approve");
  return harness;
}

/** A second computer of the account, confirmed by a number approval, without the history key. */
async function approvedByNumber(account: Account): Promise<Device> {
  const harness = await atNumber(account);
  const { linking, check } = linkingOn(account);
  check();
  await vi.waitFor(() => expect(linking.loginRequest.value).not.toBeNull(), { timeout: 10_000 });
  await linking.loginRequest.value!.answer(String(harness.page.number.value));
  await vi.waitFor(() => expect(harness.assigned).toEqual(["/chats/"]), { timeout: 10_000 });
  linking.stop();
  return device(harness.platform, harness.bridge, account.userId);
}

describe("QR login", () => {
  async function qrCode(harness: SignInHarness): Promise<string> {
    await vi.waitFor(() => expect(harness.page.qr.value?.code.value).toBeTruthy(), { timeout: 15_000 });
    return harness.page.qr.value!.code.value!;
  }

  async function approve(account: Account, pasted: string) {
    const field = qrPasteField(() => ({ api: account.first.platform.identityApi(), vault: account.first.platform.vault, userId: account.userId }));
    expect(field.submit(pasted)).toBe(true);
    await vi.waitFor(() => expect(field.form.value?.stage.value.kind).toBe("asking"));
    expect(field.form.value!.stage.value).toMatchObject({ device: { deviceName: "Nalvek for Linux", platform: "desktop" } });
    await field.form.value!.approve();
    expect([field.status.value, field.error.value]).toEqual(["Done. The new device is logging in.", null]);
  }

  test("the pasted address logs the new device in, confirmed, with the history key opened from the code's secret", async () => {
    const account = await newAccount();
    const harness = signInPage();
    const code = await qrCode(harness);
    expect(harness.page.qr.value!.address.value).toBe(`https://web.test.invalid/qr#${code}`);
    await approve(account, harness.page.qr.value!.address.value!);
    await vi.waitFor(() => expect(harness.assigned).toEqual(["/chats/"]), { timeout: 10_000 });
    expect((await harness.platform.vault.read()).historyKey).toEqual(account.historyKey);
    expect(await currentSession(harness.platform)).toMatchObject({ confirmed: true });
  });

  test("a bare token logs it in without the history key; a used code cannot be approved again", async () => {
    const account = await newAccount();
    const harness = signInPage();
    const token = (await qrCode(harness)).split(".")[0]!;
    await approve(account, token);
    await vi.waitFor(() => expect(harness.assigned).toEqual(["/chats/"]), { timeout: 10_000 });
    expect((await harness.platform.vault.read()).historyKey).toBeNull();

    const again = qrPasteField(() => ({ api: account.first.platform.identityApi(), vault: account.first.platform.vault, userId: account.userId }));
    again.submit(token);
    await vi.waitFor(() => expect(again.form.value).toBeNull());
    expect(again.error.value).toBeTruthy();
  });

  test("a refreshed code shows a new token with the same secret, and the newest one approves", async () => {
    const account = await newAccount();
    const harness = signInPage();
    const first = await qrCode(harness);
    // The page listens on its window, in Node the platform's event target.
    pageEvents.dispatchEvent(new Event("online"));
    await vi.waitFor(() => expect(harness.page.qr.value!.code.value).not.toBe(first), { timeout: 10_000 });
    const second = harness.page.qr.value!.code.value!;
    expect(second.split(".")[1]).toBe(first.split(".")[1]);
    await approve(account, second);
    await vi.waitFor(() => expect(harness.assigned).toEqual(["/chats/"]), { timeout: 10_000 });
    expect((await harness.platform.vault.read()).historyKey).toEqual(account.historyKey);
  });
});

describe("number approval", () => {
  test("the right number logs the new device in; the prompt says so, closes, and a notification went out once", async () => {
    const account = await newAccount();
    const harness = await atNumber(account);
    const { linking, check } = linkingOn(account, { background: true, preview: "full" });
    check();
    await vi.waitFor(() => expect(linking.loginRequest.value).not.toBeNull(), { timeout: 10_000 });
    expect(linking.loginRequest.value!.approval).toMatchObject({ deviceName: "Nalvek for Linux", platform: "desktop" });
    check();
    await new Promise((resolve) => setTimeout(resolve, 3_000));
    expect(account.first.bridge.notifications).toEqual([{ title: "Nalvek", body: "Log in on Nalvek for Linux? Open Nalvek to answer." }]);
    await linking.loginRequest.value!.answer(` ${harness.page.number.value} `);
    expect(linking.loginRequest.value!.line).toEqual({ text: "Done. That device is logging in.", error: false });
    await vi.waitFor(() => expect(harness.assigned).toEqual(["/chats/"]), { timeout: 10_000 });
    await vi.waitFor(() => expect(linking.loginRequest.value).toBeNull(), { timeout: 5_000 });
    expect(await currentSession(harness.platform)).toMatchObject({ confirmed: true });
  });

  test("a wrong number stops the login on both sides; No refuses another", async () => {
    const account = await newAccount();
    const wrongOne = await atNumber(account);
    const { linking, check } = linkingOn(account);
    check();
    await vi.waitFor(() => expect(linking.loginRequest.value).not.toBeNull(), { timeout: 10_000 });
    await linking.loginRequest.value!.answer("9");
    expect(linking.loginRequest.value!.line).toEqual({ text: "Type the 2-digit number shown on that device.", error: true });
    await linking.loginRequest.value!.answer(wrongOne.page.number.value === 10 ? "11" : "10");
    expect(linking.loginRequest.value!.line).toEqual({ text: "That number doesn’t match, so the login was stopped.", error: true });
    await vi.waitFor(() => expect(wrongOne.page.error.value?.text).toBe("The login was refused on your other device. Go back to try again."), {
      timeout: 10_000,
    });

    const refused = await atNumber(account);
    check();
    await vi.waitFor(() => expect(linking.loginRequest.value?.approval.id).toBeTruthy(), { timeout: 10_000 });
    await vi.waitFor(() => expect(linking.loginRequest.value?.line).toBeNull(), { timeout: 10_000 });
    await linking.loginRequest.value!.deny();
    await vi.waitFor(() => expect(refused.page.method.value).toBe("choose"), { timeout: 10_000 });
    expect(refused.assigned).toEqual([]);
  });
});

describe("new sessions", () => {
  test("It’s me confirms a session opened by an e-mail code; End session ends another", async () => {
    const account = await newAccount();
    const mine = await byEmailCode(account);
    const theirs = await byEmailCode(account);
    expect((await currentSession(mine.platform)).confirmed).toBe(false);
    const { linking, check } = linkingOn(account);
    check();
    await vi.waitFor(() => expect(linking.newLogin.value).not.toBeNull(), { timeout: 10_000 });
    const first = linking.newLogin.value!;
    expect([first.confirmed, first.view]).toEqual([false, { kind: "ask", giveMessages: false }]);
    const mineId = (await currentSession(mine.platform)).id;
    const prompt = (id: string) => {
      const shown = linking.newLogin.value!;
      expect(shown.session.id).toBe(id);
      return shown;
    };
    const theirsId = (await currentSession(theirs.platform)).id;
    await (first.session.id === mineId ? first.confirm() : first.endSession());
    await vi.waitFor(() => expect(linking.newLogin.value?.session.id).not.toBe(first.session.id));
    const second = first.session.id === mineId ? prompt(theirsId) : prompt(mineId);
    await (second.session.id === mineId ? second.confirm() : second.endSession());
    expect((await currentSession(mine.platform)).confirmed).toBe(true);
    const sessions = await listLinkingSessions(account.first.platform.identityApi());
    expect(sessions.map((s) => s.id)).not.toContain(theirsId);
    expect(linking.newLogin.value).toBeNull();
  });
});

describe("the history-key handoff", () => {
  /** The requester's device way of the unlock form, started on a computer without the key. */
  function requestKey(requester: Device): { handoff: DeviceHandoff; obtained: () => boolean } {
    let obtained = false;
    const handoff = startDeviceHandoff({ ...requester.setting, userId: requester.userId, events: new EventTarget() }, () => void (obtained = true));
    stops.push(() => handoff.stop());
    return { handoff, obtained: () => obtained };
  }

  /** Both screens show their code: the answerer answered by itself (the requester is confirmed). */
  async function codesShown(linking: Linking, handoff: DeviceHandoff, check: () => void): Promise<string> {
    check();
    await vi.waitFor(() => expect(handoff.code.value).not.toBeNull(), { timeout: 15_000 });
    await vi.waitFor(() => expect(linking.newLogin.value?.view).toMatchObject({ kind: "code", code: expect.any(String) }), { timeout: 10_000 });
    const view = linking.newLogin.value!.view as { code: string };
    expect(linking.newLogin.value!.confirmed).toBe(true);
    expect(view.code).toMatch(/^\d{3} \d{3}$/);
    expect(handoff.code.value).toBe(view.code);
    return view.code;
  }

  test("the requester confirms first: the key arrives once the answerer confirms, and the service never held it", async () => {
    const account = await newAccount();
    const requester = await approvedByNumber(account);
    const { handoff, obtained } = requestKey(requester);
    const { linking, check } = linkingOn(account);
    await codesShown(linking, handoff, check);
    handoff.sameCode();
    expect(handoff.confirmed.value).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 2_500));
    expect(obtained()).toBe(false);
    await linking.newLogin.value!.sameCode();
    expect([linking.newLogin.value, linking.notice.value]).toEqual([null, null]);
    await vi.waitFor(() => expect(obtained()).toBe(true), { timeout: 10_000 });
    expect((await requester.platform.vault.read()).historyKey).toEqual(account.historyKey);

    const stored = ["service.sqlite", "service.sqlite-wal"].map((file) => {
      try {
        return readFileSync(join(fixture.service.dataDir, file));
      } catch {
        return Buffer.alloc(0);
      }
    });
    for (const bytes of stored) {
      expect(bytes.indexOf(Buffer.from(account.historyKey))).toBe(-1);
      expect(bytes.indexOf(Buffer.from(toBase64Url(account.historyKey)))).toBe(-1);
    }
  });

  test("the answerer confirms first: the reply waits on the requester until its user confirms", async () => {
    const account = await newAccount();
    const requester = await approvedByNumber(account);
    const { handoff, obtained } = requestKey(requester);
    const { linking, check } = linkingOn(account);
    await codesShown(linking, handoff, check);
    await linking.newLogin.value!.sameCode();
    await new Promise((resolve) => setTimeout(resolve, 4_500));
    expect([obtained(), (await requester.platform.vault.read()).historyKey]).toEqual([false, null]);
    handoff.sameCode();
    await vi.waitFor(() => expect(obtained()).toBe(true), { timeout: 10_000 });
    expect((await requester.platform.vault.read()).historyKey).toEqual(account.historyKey);
  });

  test("a device without the history key cannot serve: Got it closes, and nothing is answered", async () => {
    const account = await newAccount();
    const requester = await approvedByNumber(account);
    await account.first.platform.vault.update((record) => ({ record: { ...record, historyKey: null }, result: undefined }));
    requestKey(requester);
    const { linking, check } = linkingOn(account);
    check();
    await vi.waitFor(() => expect(linking.newLogin.value?.view).toEqual({ kind: "cannot-serve" }), { timeout: 15_000 });
    linking.newLogin.value!.close();
    expect(linking.newLogin.value).toBeNull();
    const api = requester.setting.api;
    const seen = await api.withSession(() => unwrap(api.client.get<{ answer?: string }>("/v1/sessions/key-request")));
    expect(seen?.answer).toBeUndefined();
  });

  test("the requester withdraws: the answering prompt closes", async () => {
    const account = await newAccount();
    const requester = await approvedByNumber(account);
    const { handoff } = requestKey(requester);
    const { linking, check } = linkingOn(account);
    await codesShown(linking, handoff, check);
    await handoff.stop();
    await vi.waitFor(() => expect(linking.newLogin.value).toBeNull(), { timeout: 10_000 });
    expect(linking.notice.value).toBeNull();
  });

  test("a reply whose key is not the answer's is dropped and never stored", async () => {
    const account = await newAccount();
    const requester = await approvedByNumber(account);
    const request = await startKeyRequest(requester.setting);
    const sessionId = (await currentSession(requester.platform)).id;
    const entry = (await listLinkingSessions(account.first.setting.api)).find((s) => s.id === sessionId)!;
    const answer: KeyAnswer = await answerKeyRequest(account.first.setting, entry);
    request.confirmed = true;
    expect(await watchKeyRequest(requester.setting, request, account.userId)).toBe(false);
    expect(request.code).toMatch(/^\d{3} \d{3}$/);
    // Sealed under another key pair than the one the answer named.
    await sendHistoryKey(account.first.setting, { ...answer, keyPair: newHandoffKeyPair() }, account.userId);
    expect(await watchKeyRequest(requester.setting, request, account.userId)).toBe(false);
    expect([request.reply, (await requester.platform.vault.read()).historyKey]).toEqual([null, null]);
  });

  test("a reveal that does not match the commitment is refused and nothing is sent", async () => {
    const account = await newAccount();
    const requester = await approvedByNumber(account);
    const api = requester.setting.api;
    const post = (path: string, body: unknown) => api.withSession(() => unwrap(api.client.post(path, { body })));
    const committed = await startKeyRequest(requester.setting);
    const { linking, check } = linkingOn(account);
    check();
    await vi.waitFor(
      async () => {
        const seen = await api.withSession(() => unwrap(api.client.get<{ answer?: string }>("/v1/sessions/key-request")));
        expect(seen?.answer).toBeTruthy();
      },
      { timeout: 15_000 },
    );
    await post("/v1/sessions/key-reveal", { nonce: toBase64Url(committed.nonce.map((b) => b ^ 1)) });
    await vi.waitFor(() => expect(linking.notice.value).toBe("Something is wrong with this request. It was not approved."), { timeout: 10_000 });
    expect(linking.newLogin.value).toBeNull();
    const seen = await api.withSession(() => unwrap(api.client.get<{ reply?: string }>("/v1/sessions/key-request")));
    expect(seen?.reply).toBeUndefined();
  });
});
