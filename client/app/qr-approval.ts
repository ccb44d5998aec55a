// Approving a QR login from a logged-in device: the approve form (which device asks, then "Yes,
// log in" or "No"), reached from the "/qr" page a camera opens or from the login code pasted in
// Settings → Devices.
import type { ReadonlySignal } from "@preact/signals";
import { batch, effect, signal } from "@preact/signals";
import type { LoginCode } from "../account/login-code";
import { parseLoginCode } from "../account/login-code";
import type { QrDevice } from "../account/qr-login";
import { approveQrLogin, peekQrLogin } from "../account/qr-login";
import { SignedOut, isApiError } from "../platform/api/errors";
import type { IdentityApi } from "../platform/device/setup";
import type { Platform } from "../platform/start";
import { startPlatform } from "../platform/start";
import type { RecordStore } from "../platform/store/vault";
import { msg } from "../platform/text";

const somethingWrong = msg("Something went wrong.");
const couldNotApprove = msg("Could not approve. Try again.");
export const approvedText = msg("Done. The new device is logging in.");
const declinedText = msg("Not approved. Nothing happened.");
const notLoginCode = msg("This isn’t a login code.");
const notPasted = msg("That is not a login code.");
const logInFirst = msg("Log in on this device first.");

export interface ApproveSetting {
  api: IdentityApi;
  vault: Pick<RecordStore, "read">;
  userId: string;
}

export type ApproveStage =
  | { kind: "loading" }
  /** The question, with the failure of a "Yes" that did not go through. */
  | { kind: "asking"; device: QrDevice; working: boolean; error: string | null }
  | { kind: "approved" }
  | { kind: "declined" }
  /** The code could not be looked at: the form ends with this text. */
  | { kind: "failed"; message: string };

export interface ApproveForm {
  readonly stage: ReadonlySignal<ApproveStage>;
  /** "Yes, log in". */
  approve(): Promise<void>;
  /** "No": nothing is sent. */
  decline(): void;
}

export function approveForm(setting: ApproveSetting, code: LoginCode): ApproveForm {
  const stage = signal<ApproveStage>({ kind: "loading" });
  void peekQrLogin(setting.api, code.token).then(
    (device) => void (stage.value = { kind: "asking", device, working: false, error: null }),
    (failure: unknown) => void (stage.value = { kind: "failed", message: isApiError(failure) ? failure.message : somethingWrong }),
  );
  return {
    stage,
    async approve() {
      const asked = stage.peek();
      if (asked.kind !== "asking" || asked.working) return;
      stage.value = { ...asked, working: true, error: null };
      try {
        await approveQrLogin(setting, code, setting.userId);
        stage.value = { kind: "approved" };
      } catch (failure) {
        stage.value = { ...asked, working: false, error: isApiError(failure) ? failure.message : couldNotApprove };
      }
    },
    decline() {
      if (stage.peek().kind === "asking") stage.value = { kind: "declined" };
    },
  };
}

export type QrPageState =
  | { kind: "loading" }
  /** A sentence in place of the form: no login code, not logged in here, a failure. */
  | { kind: "message"; text: string }
  | { kind: "form"; form: ApproveForm };

export interface QrPage {
  readonly state: ReadonlySignal<QrPageState>;
}

/** What a finished form leaves on the "/qr" page. */
export function qrPageOutcome(stage: ApproveStage): string | null {
  if (stage.kind === "approved") return approvedText;
  if (stage.kind === "declined") return declinedText;
  if (stage.kind === "failed") return stage.message;
  return null;
}

export interface QrPageSetting {
  platform: () => Promise<Pick<Platform, "session" | "identityApi" | "vault">>;
  /** The address fragment the page was opened with. */
  fragment: string;
  /** Replaces the address by "/qr", so that the code does not stay in the history. */
  forgetAddress(): void;
}

/** The "/qr" page: the login code from the address, then the approve form once this device is known to be logged in. */
export function openQrPage(setting: QrPageSetting): QrPage {
  const code = parseLoginCode(setting.fragment);
  setting.forgetAddress();
  const state = signal<QrPageState>(code ? { kind: "loading" } : { kind: "message", text: notLoginCode });
  if (code) {
    void (async () => {
      let platform: Awaited<ReturnType<QrPageSetting["platform"]>>;
      let userId: string;
      try {
        platform = await setting.platform();
        userId = (await platform.session.fetchMe()).id;
        // The history key comes from this user's vault; this page opens it, as the chats page does.
        await platform.vault.open(userId);
      } catch (failure) {
        state.value = { kind: "message", text: failure instanceof SignedOut || isApiError(failure) ? logInFirst : somethingWrong };
        return;
      }
      state.value = { kind: "form", form: approveForm({ api: platform.identityApi(), vault: platform.vault, userId }, code) };
    })();
  }
  return { state };
}

/** The "/qr" page over the real host. */
export function qrPage(): QrPage {
  return openQrPage({
    platform: startPlatform,
    fragment: location.hash,
    forgetAddress: () => history.replaceState(null, "", "/qr"),
  });
}

export interface QrPasteField {
  /** "That is not a login code.", or the failure that ended the form. */
  readonly error: ReadonlySignal<string | null>;
  /** The approve form standing in place of the field while it asks. */
  readonly form: ReadonlySignal<ApproveForm | null>;
  /** "Done. The new device is logging in." after an approval. */
  readonly status: ReadonlySignal<string | null>;
  /** "Continue": true when the text was a login code (the field is emptied then). */
  submit(text: string): boolean;
}

/** Settings → Devices, "Approve a QR login": a pasted code opens the approve form; its end brings the field back. */
export function qrPasteField(setting: () => ApproveSetting): QrPasteField {
  const error = signal<string | null>(null);
  const form = signal<ApproveForm | null>(null);
  const status = signal<string | null>(null);
  let watching: (() => void) | null = null;
  const follow = (opened: ApproveForm) =>
    effect(() => {
      const stage = opened.stage.value;
      if (stage.kind === "loading" || stage.kind === "asking") return;
      batch(() => {
        if (stage.kind === "approved") status.value = approvedText;
        if (stage.kind === "failed") error.value = stage.message;
        form.value = null;
      });
    });
  return {
    error,
    form,
    status,
    submit(text) {
      const code = parseLoginCode(text);
      if (!code) {
        batch(() => {
          status.value = null;
          error.value = notPasted;
        });
        return false;
      }
      watching?.();
      const opened = approveForm(setting(), code);
      batch(() => {
        status.value = null;
        error.value = null;
        form.value = opened;
      });
      watching = follow(opened);
      return true;
    },
  };
}
