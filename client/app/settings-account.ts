// The "Account" section: the username and profile link, the password, the authenticator app, the
// recovery key, opening older messages on this device, the email address, the inactivity choice
// and deleting the account. The account and the authenticator are read when the section opens and
// after every change that went through, which closes its form and says so; a failed change keeps
// its form open with the error line and reads nothing. Sensitive changes run inside a reauth form,
// which obtains a fresh token for every attempt.
import type { ReadonlySignal, Signal } from "@preact/signals";
import { batch, signal } from "@preact/signals";
import { hasHistoryKey } from "../account/history-key";
import { makeNewRecoveryKey, setPassword } from "../account/unlock";
import { cleanUsername } from "../account/username";
import type { IdentityApi } from "../platform/device/setup";
import type { HostBridge } from "../platform/host/bridge";
import type { RecordStore } from "../platform/store/vault";
import { msg } from "../platform/text";
import type { RecoveryKeyActions, UnlockForm } from "./history-key";
import { recoveryKeyActions, unlockForm } from "./history-key";
import type { ReauthForm } from "./reauth";
import { reauthForm } from "./reauth";
import type { AccountInfo, AuthenticatorInfo, SettingsReads } from "./settings-reads";
import { failureText } from "./settings-reads";

export const minPasswordLength = 12;

/** "Delete my account if I’m away for": months, with the choice's text. */
export const inactivityChoices: readonly { months: number; label: string }[] = [
  { months: 1, label: msg("1 month") },
  { months: 3, label: msg("3 months") },
  { months: 6, label: msg("6 months") },
  { months: 12, label: msg("1 year") },
];

/** The authenticator key as shown: groups of four characters with blanks between. */
export function keyGroups(secret: string): string {
  return (secret.replace(/\s/g, "").match(/.{1,4}/g) ?? []).join(" ");
}

export interface AuthenticatorSetup {
  flowId: string;
  /** The authenticator address the QR code carries. */
  uri: string;
  secret: string;
}

/** The form open in the section; a draft's fields live in it, so the change reads what was typed. */
export type AccountForm =
  | { kind: "username" }
  | { kind: "password"; reauth: ReauthForm; password: Signal<string>; again: Signal<string> }
  | { kind: "totp-setup"; setup: AuthenticatorSetup }
  | { kind: "totp-codes" }
  | { kind: "totp-off" }
  | { kind: "totp-off-backup"; reauth: ReauthForm; backupCode: Signal<string> }
  | { kind: "new-recovery-key" }
  | { kind: "recovery-key"; key: string }
  | { kind: "unlock"; unlock: UnlockForm }
  | { kind: "email"; reauth: ReauthForm; currentEmail: Signal<string>; newEmail: Signal<string> }
  | { kind: "email-codes"; flowId: string }
  | { kind: "delete" }
  | { kind: "delete-reauth"; reauth: ReauthForm };

export type SimpleForm = "username" | "totp-codes" | "totp-off" | "new-recovery-key" | "delete";

export interface AccountView {
  account: AccountInfo | null;
  authenticator: AuthenticatorInfo | null;
  /** This device holds the history key. */
  historyKey: boolean;
  /** Why the account could not be read. */
  loadError: string | null;
}

export interface AccountSettingsSetting {
  reads: SettingsReads;
  api: () => IdentityApi;
  vault: () => Pick<RecordStore, "read" | "update">;
  bridge: () => Promise<Pick<HostBridge, "saveDownload">>;
  clipboard: () => Pick<Clipboard, "writeText">;
  userId: () => string;
  webOrigin: () => string;
  /** Makes the device core ready, for the unlock form's device way. */
  loadCore: () => Promise<void>;
  /** Where "cv-check-logins" arrives. */
  events: EventTarget;
  /** The account's username changed: the app shows the new one. */
  renamed(username: string): void;
  /** The history key arrived: the page starts again with it. */
  reload(): void;
  /** The account is gone: tokens and local data go, and "/" loads. */
  signOut(reason: string): Promise<void>;
}

export interface AccountSettings {
  readonly view: ReadonlySignal<AccountView>;
  readonly form: ReadonlySignal<AccountForm | null>;
  readonly working: ReadonlySignal<boolean>;
  /** The status message of the last change that went through. */
  readonly status: ReadonlySignal<string | null>;
  /** The error line of a form without a reauth form of its own, or of the section. */
  readonly error: ReadonlySignal<string | null>;
  /** Backup codes just made, listed until another form opens. */
  readonly backupCodes: ReadonlySignal<readonly string[] | null>;
  /** "Your profile link", when the account shows it. */
  readonly profileLink: ReadonlySignal<string | null>;
  readonly recoveryKeys: RecoveryKeyActions;
  load(): Promise<void>;
  open(form: SimpleForm): void;
  cancel(): void;
  /** The section goes away: an open key request is withdrawn, codes just shown are dropped. */
  close(): void;
  changeUsername(typed: string): Promise<void>;
  copyLink(): Promise<void>;
  openPassword(): void;
  startAuthenticator(): Promise<void>;
  enableAuthenticator(code: string): Promise<void>;
  copy(text: string): Promise<void>;
  makeBackupCodes(code: string): Promise<void>;
  turnOffAuthenticator(code: string): Promise<void>;
  /** "Lost your phone? Use a backup code". */
  useBackupCode(): void;
  makeRecoveryKey(): Promise<void>;
  /** "Done" under the new recovery key. */
  recoveryKeySaved(): Promise<void>;
  openUnlock(): void;
  openEmail(): void;
  verifyEmail(currentCode: string, newCode: string): Promise<void>;
  setInactivity(months: number): Promise<void>;
  /** "Continue" in "Delete your account?". */
  confirmDelete(): void;
}

/** Thrown by a change whose input will not do; its message is the error line. */
const refuse = (text: string) => new Error(text);

export function createAccountSettings(setting: AccountSettingsSetting): AccountSettings {
  const { reads } = setting;
  const view = signal<AccountView>({ account: null, authenticator: null, historyKey: true, loadError: null });
  const form = signal<AccountForm | null>(null);
  const working = signal(false);
  const status = signal<string | null>(null);
  const error = signal<string | null>(null);
  const backupCodes = signal<readonly string[] | null>(null);
  const profileLink = signal<string | null>(null);
  const history = () => ({ api: setting.api(), vault: setting.vault() });

  const load = async () => {
    try {
      const [account, authenticator, historyKey] = await Promise.all([reads.account(), reads.authenticator(), hasHistoryKey(setting.vault())]);
      batch(() => {
        view.value = { account, authenticator, historyKey, loadError: null };
        profileLink.value = account.profileLink && account.username ? `${setting.webOrigin()}/@${account.username}` : null;
      });
    } catch (failure) {
      view.value = { ...view.value, loadError: failureText(failure) };
    }
  };

  const show = (next: AccountForm | null) => {
    const open = form.peek();
    if (open?.kind === "unlock" && next !== open) open.unlock.close();
    batch(() => {
      form.value = next;
      error.value = null;
      if (next) {
        status.value = null;
        backupCodes.value = null;
      }
    });
  };

  /** A change went through: its form closes, its status shows and the account is read again. */
  const succeed = async (done: string | null, codes: readonly string[] | null = null) => {
    show(null);
    batch(() => {
      status.value = done;
      backupCodes.value = codes;
    });
    await load();
  };

  /** Runs a step of a form without a reauth form; a failure shows on the error line and changes nothing here. */
  const act = async (work: () => Promise<void>) => {
    if (working.peek()) return;
    batch(() => {
      working.value = true;
      error.value = null;
    });
    try {
      await work();
    } catch (failure) {
      error.value = failureText(failure);
    } finally {
      working.value = false;
    }
  };

  const withReauth = (change: (reauthToken: string) => Promise<void>) => reauthForm(setting.api(), view.peek().account?.hasPassword === true, change);

  const backupList = (answer: unknown): string[] => {
    const codes = (answer as { backupCodes?: unknown } | undefined)?.backupCodes;
    return Array.isArray(codes) ? codes.filter((code): code is string => typeof code === "string") : [];
  };
  const text = (value: unknown): string => (typeof value === "string" ? value : "");

  return {
    view,
    form,
    working,
    status,
    error,
    backupCodes,
    profileLink,
    recoveryKeys: recoveryKeyActions({ bridge: setting.bridge, clipboard: { writeText: (key) => setting.clipboard().writeText(key) } }),
    load,
    open: (kind) => show({ kind }),
    cancel: () => show(null),
    close() {
      show(null);
      // Backup codes and the last status stay behind with the section.
      batch(() => {
        status.value = null;
        backupCodes.value = null;
      });
    },

    changeUsername: (typed) =>
      act(async () => {
        const answer = await reads.change<{ username?: unknown }>("PUT", "/v1/accounts/me/username", { body: { username: cleanUsername(typed) } });
        setting.renamed(text(answer?.username) || cleanUsername(typed));
        await succeed(msg("Username changed."));
      }),

    async copyLink() {
      const link = profileLink.peek();
      if (!link) return;
      try {
        await setting.clipboard().writeText(link);
        status.value = msg("Link copied.");
      } catch {
        error.value = msg("Could not copy the link.");
      }
    },

    openPassword() {
      const password = signal("");
      const again = signal("");
      const wasSet = view.peek().account?.hasPassword === true;
      const reauth = withReauth(async (token) => {
        if (password.peek().length < minPasswordLength) throw refuse(msg("Use at least 12 characters."));
        if (password.peek() !== again.peek()) throw refuse(msg("The new passwords don’t match."));
        reads.cache.clear();
        await setPassword(history(), token, password.peek());
        await succeed(wasSet ? msg("Password changed.") : msg("Password set."));
      });
      show({ kind: "password", reauth, password, again });
    },

    startAuthenticator: () =>
      act(async () => {
        const answer = await reads.change<{ flowId?: unknown; uri?: unknown; secret?: unknown }>("POST", "/v1/totp/setup");
        show({ kind: "totp-setup", setup: { flowId: text(answer?.flowId), uri: text(answer?.uri), secret: text(answer?.secret) } });
      }),

    enableAuthenticator: (code) =>
      act(async () => {
        const open = form.peek();
        if (open?.kind !== "totp-setup") return;
        const answer = await reads.change("POST", "/v1/totp/enable", { body: { flowId: open.setup.flowId, code: code.trim() } });
        await succeed(msg("Authenticator on. Keep these backup codes somewhere safe."), backupList(answer));
      }),

    copy: (copied) => setting.clipboard().writeText(copied),

    makeBackupCodes: (code) =>
      act(async () => {
        const answer = await reads.change("POST", "/v1/totp/backup-codes", { body: { code: code.trim() } });
        await succeed(msg("New backup codes. The old ones no longer work."), backupList(answer));
      }),

    turnOffAuthenticator: (code) =>
      act(async () => {
        await reads.change("POST", "/v1/totp/disable", { body: { code: code.trim() } });
        await succeed(msg("Authenticator off."));
      }),

    useBackupCode() {
      const backupCode = signal("");
      const reauth = withReauth(async (token) => {
        await reads.change("POST", "/v1/totp/disable", { body: { code: backupCode.peek().trim(), reauthToken: token } });
        await succeed(msg("Authenticator off."));
      });
      show({ kind: "totp-off-backup", reauth, backupCode });
    },

    makeRecoveryKey: () =>
      act(async () => {
        reads.cache.clear();
        const key = await makeNewRecoveryKey(history());
        show({ kind: "recovery-key", key });
      }),

    recoveryKeySaved: () => succeed(msg("New recovery key saved. The old one no longer works.")),

    openUnlock() {
      const hasPassword = view.peek().account?.hasPassword === true;
      const unlock = unlockForm(
        { ...history(), loadCore: setting.loadCore, userId: setting.userId(), events: setting.events },
        hasPassword,
        (unlocked) => (unlocked ? setting.reload() : show(null)),
      );
      show({ kind: "unlock", unlock });
    },

    openEmail() {
      const currentEmail = signal("");
      const newEmail = signal("");
      const reauth = withReauth(async (token) => {
        const answer = await reads.change<{ flowId?: unknown }>("POST", "/v1/accounts/me/email/start", {
          body: { reauthToken: token, currentEmail: currentEmail.peek().trim(), newEmail: newEmail.peek().trim() },
        });
        show({ kind: "email-codes", flowId: text(answer?.flowId) });
      });
      show({ kind: "email", reauth, currentEmail, newEmail });
    },

    verifyEmail: (currentCode, newCode) =>
      act(async () => {
        const open = form.peek();
        if (open?.kind !== "email-codes") return;
        await reads.change("POST", "/v1/accounts/me/email/verify", {
          body: { flowId: open.flowId, currentCode: currentCode.trim(), newCode: newCode.trim() },
        });
        await succeed(msg("Email changed."));
      }),

    setInactivity: (months) =>
      act(async () => {
        await reads.change("PUT", "/v1/accounts/me/inactivity", { body: { months } });
        await succeed(null);
      }),

    confirmDelete() {
      const reauth = withReauth(async (token) => {
        await reads.change("POST", "/v1/accounts/me/delete", { body: { reauthToken: token } });
        // The service ended this session with the account.
        await setting.signOut("ended");
      });
      show({ kind: "delete-reauth", reauth });
    },
  };
}
