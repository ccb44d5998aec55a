// What the chats shell shows of the account once the chats view has started: the name step of a
// first start (in place of the chats) and the "Old chats" prompt of a device without the history key.
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import type { Messaging } from "../messaging/engine";
import type { Platform } from "../platform/start";
import type { OldChatsPrompt } from "./history-key";
import { oldChatsPrompt } from "./history-key";
import type { NameStep } from "./name-step";
import { nameStep, needsName } from "./name-step";

export interface AccountPromptsSetting {
  platform: Pick<Platform, "identityApi" | "vault">;
  engine: Pick<Messaging, "ownProfile" | "receipts">;
  identity: { id: string; confirmed: boolean; named: boolean };
  /** Where "cv-get-history" arrives (the page's window). */
  events: EventTarget;
  reload(): void;
  /** The name step is done, or was never due: the shell remembers it for the next start. */
  named(): void;
}

export interface AccountPrompts {
  /** While set, the name card stands in place of the chats. */
  readonly nameStep: ReadonlySignal<NameStep | null>;
  readonly oldChats: OldChatsPrompt;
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
  const oldChats = oldChatsPrompt({
    api: setting.platform.identityApi(),
    vault: setting.platform.vault,
    events: setting.events,
    reload: setting.reload,
  });
  return {
    nameStep: step,
    oldChats,
    stop() {
      stopped = true;
      oldChats.stop();
    },
  };
}
