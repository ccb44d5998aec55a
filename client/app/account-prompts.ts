// What the chats shell shows of the account once the chats view has started: the name step of a
// first start (in place of the chats), the "Old chats" prompt of a device without the history key,
// and the prompts of device linking (login requests, new logins).
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import type { Messaging } from "../messaging/engine";
import type { NotificationPreview } from "../platform/host/notices";
import type { Platform } from "../platform/start";
import type { Translate } from "../platform/text";
import type { OldChatsPrompt } from "./history-key";
import { oldChatsPrompt } from "./history-key";
import type { Linking } from "./linking";
import { startLinking } from "./linking";
import type { NameStep } from "./name-step";
import { nameStep, needsName } from "./name-step";

export interface AccountPromptsSetting {
  platform: Pick<Platform, "identityApi" | "vault" | "bridge">;
  engine: Pick<Messaging, "ownProfile" | "receipts">;
  identity: { id: string; confirmed: boolean; named: boolean };
  loadCore: () => Promise<void>;
  /** Where "cv-get-history" and "cv-check-logins" arrive (the page's window). */
  events: EventTarget;
  /** The screens' translation, for the notifications of login requests. */
  translate: Translate;
  preview: () => NotificationPreview;
  isVisible: () => boolean;
  reload(): void;
  /** The name step is done, or was never due: the shell remembers it for the next start. */
  named(): void;
}

export interface AccountPrompts {
  /** While set, the name card stands in place of the chats. */
  readonly nameStep: ReadonlySignal<NameStep | null>;
  readonly oldChats: OldChatsPrompt;
  readonly linking: Linking;
  stop(): void;
}

export function accountPrompts(setting: AccountPromptsSetting): AccountPrompts {
  const { identity, engine } = setting;
  const step = signal<NameStep | null>(null);
  let stopped = false;
  if (identity.confirmed && !identity.named) {
    const profile = { userId: identity.id, profile: engine.ownProfile };
    void needsName(profile).then((due) => {
      if (stopped) return;
      if (!due) return setting.named();
      step.value = nameStep({
        ...profile,
        receipts: engine.receipts,
        done: () => {
          step.value = null;
          setting.named();
        },
      });
    });
  }
  const account = { api: setting.platform.identityApi(), vault: setting.platform.vault, loadCore: setting.loadCore, userId: identity.id };
  const oldChats = oldChatsPrompt({ ...account, events: setting.events, reload: setting.reload });
  const linking = startLinking({
    ...account,
    confirmed: identity.confirmed,
    bridge: setting.platform.bridge,
    preview: setting.preview,
    translate: setting.translate,
    events: setting.events,
    isVisible: setting.isVisible,
    reload: setting.reload,
  });
  return {
    nameStep: step,
    oldChats,
    linking,
    stop() {
      stopped = true;
      oldChats.stop();
      linking.stop();
    },
  };
}
