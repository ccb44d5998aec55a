// The sign-in page's QR step on a new device: a QR flow whose code a logged-in device scans or
// pastes. The code is refreshed every 55 seconds and whenever the window comes back online; the
// flow's status is asked every 2 seconds. Once approved, the login finishes with the code's
// secret (which never leaves this page's memory), or the account gets a fresh history key.
import type { ReadonlySignal } from "@preact/signals";
import { batch, signal } from "@preact/signals";
import { loginCodeAddress, loginCodeText, newQrSecret } from "../account/login-code";
import { qrFlowStatus, refreshQrFlow, startQrFlow } from "../account/qr-login";
import type { QrFlow } from "../account/qr-login";
import type { SignInSetting } from "../account/signin";
import { isApiError } from "../platform/api/errors";
import { backoff, isPermanent } from "../platform/api/retry";
import { msg } from "../platform/text";
import type { FailureText } from "./signin";
import { failureText } from "./signin";

export const qrRefreshMs = 55_000;
export const qrStatusMs = 2_000;
/** An earlier status call open for less than this keeps the next one from starting. */
export const qrStatusAllowanceMs = 15_000;
const finishAttempts = 5;
const loggingIn = msg("Logging in…");

export interface QrStepSetting {
  signIn: () => Promise<SignInSetting>;
  webOrigin: () => Promise<string>;
  /** Where "online" arrives (the page's window). */
  events: EventTarget;
  clipboard: Pick<Clipboard, "writeText">;
  /** Login finish for the approved flow with the code's secret; the page leaves after it. */
  finish(flowId: string, secret: Uint8Array): Promise<void>;
  /** The account asks for a fresh history key: the page's own steps take over. */
  freshHistoryKey(flowId: string): Promise<void>;
}

export interface QrStep {
  /** What the QR code carries; null while the first code is being prepared. */
  readonly address: ReadonlySignal<string | null>;
  /** The login code of the box under the QR code. */
  readonly code: ReadonlySignal<string | null>;
  readonly error: ReadonlySignal<FailureText | null>;
  /** "Logging in…" while the approved login finishes. */
  readonly busy: ReadonlySignal<string | null>;
  copyCode(): Promise<void>;
  stop(): void;
}

type Outcome = { kind: "expired" } | { kind: "approved"; next: string } | { kind: "stopped" };

export function startQrStep(setting: QrStepSetting): QrStep {
  const address = signal<string | null>(null);
  const code = signal<string | null>(null);
  const error = signal<FailureText | null>(null);
  const busy = signal<string | null>(null);
  const stopping = new AbortController();
  const { signal: stopped } = stopping;

  /** Shows the flow's codes and polls it until it is approved, expires or the step ends. */
  const watch = (s: SignInSetting, origin: string, flow: QrFlow, secret: Uint8Array): Promise<Outcome> =>
    new Promise((settle) => {
      const show = (token: string) =>
        batch(() => {
          address.value = loginCodeAddress(origin, token, secret);
          code.value = loginCodeText(token, secret);
        });
      let done = false;
      let statusSince: number | null = null;
      const refresh = () =>
        void refreshQrFlow(s, flow.flowId).then(
          (token) => {
            if (!done && token !== "") show(token);
          },
          () => undefined,
        );
      const askStatus = async () => {
        if (statusSince !== null && Date.now() - statusSince < qrStatusAllowanceMs) return;
        const since = (statusSince = Date.now());
        try {
          const status = await qrFlowStatus(s, flow.flowId);
          if (status.status === "approved") end({ kind: "approved", next: status.next });
        } catch (failure) {
          if (isApiError(failure) && failure.code === "flow_expired") end({ kind: "expired" });
        } finally {
          if (statusSince === since) statusSince = null;
        }
      };
      const timers = [setInterval(refresh, qrRefreshMs), setInterval(() => void askStatus(), qrStatusMs)];
      const end = (outcome: Outcome) => {
        if (done) return;
        done = true;
        for (const timer of timers) clearInterval(timer);
        setting.events.removeEventListener("online", refresh);
        stopped.removeEventListener("abort", onStop);
        settle(outcome);
      };
      const onStop = () => end({ kind: "stopped" });
      setting.events.addEventListener("online", refresh);
      stopped.addEventListener("abort", onStop);
      show(flow.qrToken);
    });

  /** Up to five login finishes with a wait between them; true once the page leaves for the chats. */
  const finish = async (flowId: string, secret: Uint8Array): Promise<boolean> => {
    busy.value = loggingIn;
    try {
      for (let attempt = 1; ; attempt++) {
        try {
          await setting.finish(flowId, secret);
          return true;
        } catch (failure) {
          if (stopped.aborted) return false;
          if (isPermanent(failure) || attempt === finishAttempts) {
            error.value = failureText(failure);
            return false;
          }
          await backoff(failure, attempt, stopped, setting.events);
        }
      }
    } finally {
      busy.value = null;
    }
  };

  const run = async () => {
    // A failed start shows until a code is on screen; a failed finish stays beside the next code.
    let startFailed = false;
    for (let attempt = 0; !stopped.aborted;) {
      let flow: QrFlow;
      let origin: string;
      const secret = newQrSecret();
      try {
        const s = await setting.signIn();
        [flow, origin] = await Promise.all([startQrFlow(s, stopped), setting.webOrigin()]);
        if (stopped.aborted) return;
        attempt = 0;
        if (startFailed) error.value = null;
        startFailed = false;
        const outcome = await watch(s, origin, flow, secret);
        if (outcome.kind === "stopped") return;
        if (outcome.kind === "approved") {
          batch(() => {
            address.value = null;
            code.value = null;
            error.value = null;
          });
          if (outcome.next === "new_password") await setting.freshHistoryKey(flow.flowId);
          else if (await finish(flow.flowId, secret)) return;
        }
      } catch (failure) {
        if (stopped.aborted) return;
        error.value = failureText(failure);
        startFailed = true;
        await backoff(failure, attempt++, stopped, setting.events);
      } finally {
        secret.fill(0);
      }
    }
  };
  void run();

  return {
    address,
    code,
    error,
    busy,
    async copyCode() {
      if (code.value) await setting.clipboard.writeText(code.value);
    },
    stop: () => stopping.abort(),
  };
}
