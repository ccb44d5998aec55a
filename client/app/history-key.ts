// The history key as the screens meet it: the recovery key panel's actions, the unlock form
// ("Ways to open your messages") and the chats shell's "Old chats" prompt.
import type { ReadonlySignal } from "@preact/signals";
import { batch, effect, signal } from "@preact/signals";
import { WrongPasswordLeft } from "../account/errors";
import { hasHistoryKey } from "../account/history-key";
import type { HistoryKeySetting } from "../account/unlock";
import { unlockWithPassword, unlockWithRecoveryKey } from "../account/unlock";
import { unwrap } from "../platform/api/client";
import { isApiError } from "../platform/api/errors";
import { brand } from "../platform/brand";
import type { HostBridge } from "../platform/host/bridge";
import { msg } from "../platform/text";
import { connectionFailed } from "./account-texts";
import type { DeviceHandoff, DeviceHandoffSetting } from "./device-handoff";
import { startDeviceHandoff } from "./device-handoff";

/** A text for the screens with the values of its placeholders. */
export interface Notice {
  text: string;
  values?: Record<string, number>;
}

export interface RecoveryKeyActions {
  copy(key: string): Promise<void>;
  /** Saves "Nalvek-recovery-key.txt" through the host; `words` are the localised words "recovery key". */
  saveAsFile(key: string, words: string): Promise<boolean>;
}

export function recoveryKeyActions(setting: {
  bridge: () => Promise<Pick<HostBridge, "saveDownload">>;
  clipboard: Pick<Clipboard, "writeText">;
}): RecoveryKeyActions {
  return {
    copy: (key) => setting.clipboard.writeText(key),
    async saveAsFile(key, words) {
      const file = new Blob([`${brand.name} ${words}\n\n${key}\n`], { type: "text/plain" });
      return (await setting.bridge()).saveDownload(file, `${brand.name}-recovery-key.txt`);
    },
  };
}

const keyMismatch = msg("That recovery key doesn’t match. Check it and try again.");
const waitMinutes = 15;

/** What a failed password unlock says: the tries left, the wait, or the fixed sentence. */
export function passwordFailureNotice(failure: unknown): Notice {
  if (failure instanceof WrongPasswordLeft) {
    if (failure.left > 1) return { text: msg("Wrong password. {n} tries left."), values: { n: failure.left } };
    if (failure.left === 1) return { text: msg("Wrong password. 1 try left.") };
    return { text: msg("Wrong password. Try again in 15 minutes.") };
  }
  if (isApiError(failure, 429)) {
    const seconds = failure.retryAfter ?? waitMinutes * 60;
    return { text: msg("Too many tries. Try again in {n} min."), values: { n: Math.max(1, Math.ceil(seconds / 60)) } };
  }
  return { text: connectionFailed };
}

export type UnlockView = "choose" | "device" | "password" | "key";

/** What the unlock form needs: the account's calls and vault, and for the device way the user id and the core. */
export type UnlockSetting = HistoryKeySetting & DeviceHandoffSetting;

/** A request without an answer for this long is made afresh when the device way is picked again. */
export const freshRequestAfterMs = 20_000;

export interface UnlockForm {
  readonly view: ReadonlySignal<UnlockView>;
  /** Whether the "Password" way is offered. */
  readonly hasPassword: boolean;
  readonly working: ReadonlySignal<boolean>;
  readonly notice: ReadonlySignal<Notice | null>;
  /** This device's key request to the account's other devices, open while the form is. */
  readonly handoff: ReadonlySignal<DeviceHandoff>;
  choose(view: Exclude<UnlockView, "choose">): void;
  otherWays(): void;
  /** False when the password did not open the messages (the field is emptied then). */
  submitPassword(password: string): Promise<boolean>;
  submitRecoveryKey(key: string): Promise<void>;
  /** The postpone button ("Later", "Cancel"). */
  later(): void;
  /** The form goes away without an answer (its page or prompt ends): the key request is withdrawn. */
  close(): void;
}

/** The unlock form of a device without the history key; `done` hears true once the key is stored. */
export function unlockForm(setting: UnlockSetting, hasPassword: boolean, done: (unlocked: boolean) => void): UnlockForm {
  const view = signal<UnlockView>("choose");
  const working = signal(false);
  const notice = signal<Notice | null>(null);
  const requestKey = () => startDeviceHandoff(setting, () => finish(true));
  const handoff = signal<DeviceHandoff>(requestKey());
  // A code that arrives while another way is shown brings the device way forward.
  const stopFollowing = effect(() => {
    if (handoff.value.code.value !== null) view.value = "device";
  });
  let closed = false;
  const close = (unlocked: boolean) => {
    if (closed) return;
    closed = true;
    stopFollowing();
    // A password or recovery unlock has withdrawn the request already.
    if (unlocked) handoff.peek().end();
    else void handoff.peek().stop();
  };
  const finish = (unlocked: boolean) => {
    close(unlocked);
    done(unlocked);
  };
  const run = async <T>(work: () => Promise<T>): Promise<T> => {
    batch(() => {
      working.value = true;
      notice.value = null;
    });
    try {
      return await work();
    } finally {
      working.value = false;
    }
  };
  return {
    view,
    hasPassword,
    working,
    notice,
    handoff,
    choose(picked) {
      const asked = handoff.peek();
      if (picked === "device" && asked.code.peek() === null && Date.now() - asked.startedAt >= freshRequestAfterMs) {
        void asked.stop();
        handoff.value = requestKey();
      }
      batch(() => {
        notice.value = null;
        view.value = picked;
      });
    },
    otherWays() {
      batch(() => {
        notice.value = null;
        view.value = "choose";
      });
    },
    submitPassword: (password) =>
      run(async () => {
        try {
          await unlockWithPassword(setting, password);
        } catch (failure) {
          notice.value = passwordFailureNotice(failure);
          return false;
        }
        finish(true);
        return true;
      }),
    submitRecoveryKey: (key) =>
      run(async () => {
        let opened: boolean;
        try {
          opened = await unlockWithRecoveryKey(setting, key);
        } catch {
          notice.value = { text: connectionFailed };
          return;
        }
        if (opened) finish(true);
        else notice.value = { text: keyMismatch };
      }),
    later: () => finish(false),
    close: () => close(false),
  };
}

export interface OldChatsPrompt {
  /** This device lacks the history key: the prompt stands above the chats. */
  readonly shown: ReadonlySignal<boolean>;
  /** The unlock form while it is unfolded, else null ("Sync now" shows). */
  readonly form: ReadonlySignal<UnlockForm | null>;
  syncNow(): void;
  stop(): void;
}

export type OldChatsSetting = UnlockSetting & {
  /** Where "cv-get-history" arrives (the page's window). */
  events: EventTarget;
  /** Reloads the page once the history key is here, so every view opens with it. */
  reload(): void;
};

/**
 * The "Old chats" prompt of the chats shell: when the vault has no history key it asks the account
 * whether it has a password (false when that fails) and shows the unlock form, with "Cancel".
 */
export function oldChatsPrompt(setting: OldChatsSetting): OldChatsPrompt {
  const shown = signal(false);
  const form = signal<UnlockForm | null>(null);
  let hasPassword = false;
  let stopped = false;
  const open = () => {
    if (!shown.value || form.peek()) return;
    form.value = unlockForm(setting, hasPassword, (unlocked) => {
      if (unlocked) setting.reload();
      else form.value = null;
    });
  };
  const onGetHistory = () => open();
  setting.events.addEventListener("cv-get-history", onGetHistory);

  void (async () => {
    if (await hasHistoryKey(setting.vault)) return;
    const { client, withSession } = setting.api;
    try {
      const me = await withSession(() => unwrap(client.get<{ hasPassword?: unknown }>("/v1/accounts/me")));
      hasPassword = me?.hasPassword === true;
    } catch {
      hasPassword = false;
    }
    if (stopped) return;
    shown.value = true;
    open();
  })().catch(() => undefined);

  return {
    shown,
    form,
    syncNow: open,
    stop() {
      stopped = true;
      form.peek()?.close();
      setting.events.removeEventListener("cv-get-history", onGetHistory);
    },
  };
}
