// The sign-in page ("/"): its state, the busy wrapper every action runs through, and the steps of
// an email flow, from the address to the chats (login finish) or the recovery key (sign-up).
import type { ReadonlySignal } from "@preact/signals";
import { batch, computed, effect, signal } from "@preact/signals";
import { deviceDescriptor } from "../account/device-descriptor";
import { newRecoveryKey } from "../account/recovery-key";
import * as flow from "../account/signin";
import type { SignInSetting } from "../account/signin";
import { cleanUsername, isValidUsername, usernameHint } from "../account/username";
import { isApiError } from "../platform/api/errors";
import { pageEvents } from "../platform/events";
import type { Platform } from "../platform/start";
import { loadCore, startPlatform } from "../platform/start";
import { msg } from "../platform/text";
import { connectionFailed, loginRefused } from "./account-texts";
import { chatsPath } from "./deep-link";
import type { RecoveryKeyActions } from "./history-key";
import { recoveryKeyActions } from "./history-key";
import type { QrStep } from "./qr-step";
import { startQrStep } from "./qr-step";
import { openStartPage } from "./start-page";

export type SignInStep = "qr" | "email" | "code" | "username" | "recovery" | "totp";
export type CodeMethod = "choose" | "approve" | "app" | "email";

/** An error line: the failure's text (shown through `t`) and, for a 429, the minutes to wait. */
export interface FailureText {
  text: string;
  retryMinutes: number | null;
}

const checkingDevice = msg("Checking this device…");
const sending = msg("Sending…");
const checking = msg("Checking…");
const loggingIn = msg("Logging in…");
const securing = msg("Securing your account on this device…");

const resendSeconds = 60;
const approvalPollMs = 2_000;
const codeLength = 6;

/** What a failure shows: an `ApiError` its message (a 429 with the wait), an abort nothing, the rest a fixed sentence. */
export function failureText(failure: unknown): FailureText | null {
  if (isApiError(failure)) {
    const retryAfter = failure.status === 429 ? failure.retryAfter : undefined;
    return { text: failure.message, retryMinutes: retryAfter === undefined ? null : Math.ceil(retryAfter / 60) };
  }
  if (failure instanceof Error && failure.name === "AbortError") return null;
  return { text: connectionFailed, retryMinutes: null };
}

export interface SignInPageSetting {
  platform: () => Promise<Pick<Platform, "bridge" | "session" | "vault">>;
  loadCore: () => Promise<void>;
  storage: Pick<Storage, "getItem">;
  userAgent: string;
  clipboard: Pick<Clipboard, "writeText">;
  /** Replaces this page (the opening of a device already signed in). */
  replace(path: string): void;
  /** Loads another page after this one (after a sign-in). */
  assign(path: string): void;
}

export interface SignInPage {
  /** The chats open in place of this page: nothing but "Opening your chats…" shows. */
  readonly openingChats: ReadonlySignal<boolean>;
  /** The saved login could not be checked: this text and "Try again" show in place of the form. */
  readonly startFailure: ReadonlySignal<string | null>;
  readonly step: ReadonlySignal<SignInStep>;
  readonly method: ReadonlySignal<CodeMethod>;
  readonly email: ReadonlySignal<string>;
  /** The number to type on the other device; 0 when there is none. */
  readonly number: ReadonlySignal<number>;
  readonly resendNotice: ReadonlySignal<boolean>;
  /** Seconds until "Resend code" shows. */
  readonly resendCountdown: ReadonlySignal<number>;
  /** While set, the primary button shows it and the actions are disabled. */
  readonly busy: ReadonlySignal<string | null>;
  readonly error: ReadonlySignal<FailureText | null>;
  /** The flow made a new account (the step dots show). */
  readonly signUp: ReadonlySignal<boolean>;
  readonly recoveryKey: ReadonlySignal<string>;
  /** The six-digit code as typed (digits only). */
  readonly code: ReadonlySignal<string>;
  readonly username: ReadonlySignal<string>;
  readonly usernameHint: ReadonlySignal<"empty" | "invalid" | "valid">;
  /** This device as the other device's question names it ("Nalvek for Linux"). */
  readonly deviceName: string;
  /** The host name of the site, for the "Your link" line. */
  readonly siteHost: ReadonlySignal<string>;
  readonly recoveryKeyActions: RecoveryKeyActions;
  /** The QR login while the step is "qr". */
  readonly qr: ReadonlySignal<QrStep | null>;

  /** "Try again" under the start failure. */
  retryStart(): void;
  useEmail(): void;
  backToQr(): void;
  submitEmail(email: string): Promise<void>;
  /** "Use a different email", and the back buttons of the later steps. */
  differentEmail(): void;
  choose(method: Exclude<CodeMethod, "choose">): Promise<void>;
  otherWays(): void;
  /** Typing in the code boxes: non-digits are dropped, six digits submit. */
  typeCode(typed: string): void;
  submitCode(): Promise<void>;
  resend(): Promise<void>;
  submitTotp(code: string): Promise<void>;
  typeUsername(typed: string): void;
  submitUsername(): Promise<void>;
  /** "Continue" under the recovery key. */
  openChats(): void;
  stop(): void;
}

export function createSignInPage(setting: SignInPageSetting): SignInPage {
  const step = signal<SignInStep>("qr");
  const method = signal<CodeMethod>("choose");
  const email = signal("");
  const flowId = signal("");
  const number = signal(0);
  const emailCodeSent = signal(false);
  const resendNotice = signal(false);
  const resendCountdown = signal(0);
  const busyLabel = signal<string | null>(null);
  const error = signal<FailureText | null>(null);
  const signUp = signal(false);
  const recoveryKey = signal("");
  const code = signal("");
  const username = signal("");
  const siteHost = signal("");
  let touched = false;
  let startAbort: AbortController | null = null;
  const device = deviceDescriptor(setting.userAgent, "");

  const start = openStartPage({
    platform: setting.platform,
    storage: setting.storage,
    load: (path) => setting.replace(path),
    // The user has begun a sign-in: a session found late must not take the page away from it.
    idle: () => !touched,
  });
  const openingChats = start.openingChats;

  let signIn: Promise<SignInSetting> | null = null;
  const flowSetting = (): Promise<SignInSetting> => {
    signIn ??= setting.platform().then(
      (platform) => ({
        client: platform.session.apiClient(),
        loadCore: setting.loadCore,
        device: deviceDescriptor(setting.userAgent, platform.bridge.appVersion()),
        storeTokens: (tokens) => platform.bridge.storeTokens(tokens),
        createVault: (userId, historyKey) => platform.vault.create(userId, historyKey),
      }),
      (failure: unknown) => {
        signIn = null;
        throw failure;
      },
    );
    return signIn;
  };
  void setting.platform().then(
    (platform) => void (siteHost.value = new URL(platform.bridge.webOrigin()).host),
    () => undefined,
  );

  async function busy(label: string, action: () => Promise<void>): Promise<void> {
    touched = true;
    batch(() => {
      error.value = null;
      busyLabel.value = label;
    });
    try {
      await action();
    } catch (failure) {
      batch(() => {
        if (isApiError(failure) && failure.code === "flow_expired") {
          step.value = "email";
          flowId.value = "";
        }
        error.value = failureText(failure);
      });
    } finally {
      busyLabel.value = null;
    }
  }

  let countdownTimer: ReturnType<typeof setInterval> | null = null;
  const startCountdown = () => {
    resendCountdown.value = resendSeconds;
    countdownTimer ??= setInterval(() => {
      resendCountdown.value = Math.max(0, resendCountdown.value - 1);
      if (resendCountdown.value === 0 && countdownTimer !== null) {
        clearInterval(countdownTimer);
        countdownTimer = null;
      }
    }, 1_000);
  };

  const newStartSignal = (): AbortSignal => {
    startAbort?.abort();
    startAbort = new AbortController();
    return startAbort.signal;
  };

  const abandonFlow = (to: SignInStep) => {
    startAbort?.abort();
    batch(() => {
      flowId.value = "";
      error.value = null;
      step.value = to;
    });
  };

  const loginFinish = async (qrSecret?: Uint8Array) => {
    await flow.loginFinish(await flowSetting(), flowId.value, qrSecret);
    setting.assign(chatsPath);
  };

  const freshHistoryKey = async (isSignUp: boolean) => {
    batch(() => {
      recoveryKey.value = newRecoveryKey();
      signUp.value = isSignUp;
    });
    await busy(securing, async () => {
      await flow.freshHistoryKey(await flowSetting(), isSignUp, flowId.value, recoveryKey.value);
      step.value = "recovery";
    });
  };

  /** Where a confirmed code or authenticator leads: the chats, a fresh history key, or a step. */
  const proceed = async (next: string) => {
    if (next === "new_password") return freshHistoryKey(false);
    if (next === "username" || next === "totp") {
      step.value = next;
      return;
    }
    // "finish", and "password" (this page does not ask for it).
    await loginFinish();
  };

  const sendEmailCode = () =>
    busy(sending, async () => {
      const s = await flowSetting();
      if (emailCodeSent.value) {
        const started = await flow.startFlow(s, email.value, newStartSignal());
        batch(() => {
          flowId.value = started.flowId;
          number.value = started.number;
        });
      }
      await flow.sendEmailCode(s, flowId.value, email.value);
      batch(() => {
        emailCodeSent.value = true;
        method.value = "email";
        code.value = "";
      });
      startCountdown();
    });

  const sendAppCode = () =>
    busy(sending, async () => {
      await flow.sendAppCode(await flowSetting(), flowId.value);
      startCountdown();
      method.value = "app";
    });

  // Approval polling: only while a number waits to be typed on the other device.
  let polling: ReturnType<typeof setInterval> | null = null;
  let pollInFlight = false;
  const pollApproval = async () => {
    if (pollInFlight) return;
    pollInFlight = true;
    const asked = flowId.value;
    try {
      const answer = await flow.approvalStatus(await flowSetting(), asked);
      if (answer.status === "waiting" || asked !== flowId.value || number.value === 0) return;
      if (answer.status === "denied") {
        batch(() => {
          number.value = 0;
          method.value = "choose";
          error.value = { text: loginRefused, retryMinutes: null };
        });
        return;
      }
      batch(() => {
        flowId.value = answer.flowId;
        number.value = 0;
      });
      if (answer.next === "totp") step.value = "totp";
      else await busy(loggingIn, () => (answer.next === "new_password" ? freshHistoryKey(false) : loginFinish()));
    } catch {
      // the next poll asks again
    } finally {
      pollInFlight = false;
    }
  };
  const stopPolling = effect(() => {
    const wanted = step.value === "code" && !emailCodeSent.value && flowId.value !== "" && number.value !== 0;
    if (wanted && polling === null) polling = setInterval(() => void pollApproval(), approvalPollMs);
    if (!wanted && polling !== null) {
      clearInterval(polling);
      polling = null;
    }
  });

  const qr = signal<QrStep | null>(null);
  const stopQr = effect(() => {
    const wanted = step.value === "qr" && !openingChats.value && start.failure.value === null;
    if (wanted && !qr.peek()) {
      qr.value = startQrStep({
        signIn: flowSetting,
        webOrigin: async () => (await setting.platform()).bridge.webOrigin(),
        events: pageEvents,
        clipboard: setting.clipboard,
        finish: (id, secret) => {
          flowId.value = id;
          return loginFinish(secret);
        },
        freshHistoryKey: (id) => {
          flowId.value = id;
          return freshHistoryKey(false);
        },
      });
    }
    if (!wanted && qr.peek()) {
      qr.peek()!.stop();
      qr.value = null;
    }
  });

  const submitCode = async () => {
    if (busyLabel.value !== null) return;
    await busy(checking, async () => {
      let answer: flow.FlowNext;
      try {
        answer = await flow.submitCode(await flowSetting(), flowId.value, code.value);
      } catch (failure) {
        code.value = "";
        throw failure;
      }
      flowId.value = answer.flowId;
      await proceed(answer.next === "password" ? "finish" : answer.next);
    });
  };

  return {
    openingChats,
    startFailure: start.failure,
    retryStart: start.retry,
    step,
    method,
    email,
    number,
    resendNotice,
    resendCountdown,
    busy: busyLabel,
    error,
    signUp,
    recoveryKey,
    code,
    username,
    usernameHint: computed(() => usernameHint(username.value)),
    deviceName: device.name,
    siteHost,
    recoveryKeyActions: recoveryKeyActions({
      bridge: () => setting.platform().then((platform) => platform.bridge),
      clipboard: setting.clipboard,
    }),
    qr,

    useEmail() {
      batch(() => {
        error.value = null;
        step.value = "email";
      });
    },
    backToQr: () => abandonFlow("qr"),
    submitEmail(typed) {
      batch(() => {
        resendNotice.value = false;
        emailCodeSent.value = false;
        method.value = "choose";
      });
      const started = newStartSignal();
      return busy(checkingDevice, async () => {
        const answer = await flow.startFlow(await flowSetting(), typed, started);
        batch(() => {
          emailCodeSent.value = false;
          email.value = typed;
          number.value = answer.number;
          flowId.value = answer.flowId;
          step.value = "code";
        });
        startCountdown();
      });
    },
    differentEmail: () => abandonFlow("email"),
    async choose(picked) {
      error.value = null;
      if (picked === "email") return sendEmailCode();
      if (picked === "app") return sendAppCode();
      return busy(sending, async () => {
        await flow.askApproval(await flowSetting(), flowId.value);
        method.value = "approve";
      });
    },
    otherWays() {
      batch(() => {
        error.value = null;
        resendNotice.value = false;
        method.value = "choose";
      });
    },
    typeCode(typed) {
      code.value = typed.replace(/\D/g, "").slice(0, codeLength);
      if (code.value.length === codeLength) void submitCode();
    },
    submitCode,
    async resend() {
      resendNotice.value = true;
      if (method.value === "app") await sendAppCode();
      else await sendEmailCode();
    },
    submitTotp(typed) {
      return busy(checking, async () => {
        const next = await flow.submitTotp(await flowSetting(), flowId.value, typed);
        await (next === "new_password" ? freshHistoryKey(false) : loginFinish());
      });
    },
    typeUsername(typed) {
      username.value = typed;
    },
    async submitUsername() {
      const name = cleanUsername(username.value);
      if (busyLabel.value !== null || !isValidUsername(name)) return;
      await busy(checking, async () => {
        await flow.chooseUsername(await flowSetting(), flowId.value, name);
        await freshHistoryKey(true);
      });
    },
    openChats: () => setting.assign(chatsPath),
    stop() {
      stopQr();
      qr.peek()?.stop();
      stopPolling();
      if (polling !== null) clearInterval(polling);
      if (countdownTimer !== null) clearInterval(countdownTimer);
      startAbort?.abort();
    },
  };
}

/** The sign-in page over the real host. */
export function signInPage(): SignInPage {
  return createSignInPage({
    platform: startPlatform,
    loadCore,
    storage: window.localStorage,
    userAgent: navigator.userAgent,
    clipboard: navigator.clipboard,
    replace: (path) => location.replace(path),
    assign: (path) => location.assign(path),
  });
}
