// The safety numbers the chat screens show: the stored state of a chat's peer at once, then the
// number computed afresh from both accounts' devices. A failed computation shows what was stored.
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import { computeSafetyNumber, readSafetyState } from "../account/safety-number-check";
import type { SafetyState } from "../account/safety-number-record";
import { isValidUsername } from "../account/username";
import type { Messaging } from "../messaging/engine";
import type { RecordStore } from "../platform/store/vault";
import type { SelectedChat } from "./chats-model";

export type { SafetyState } from "../account/safety-number-record";
export { isVerified } from "../account/safety-number-record";
export { numberGroups } from "../account/safety-number";

export interface ChatSafetySetting {
  engine(): Messaging | null;
  /** The account's own record. */
  vault(): RecordStore | null;
}

export interface ChatSafety {
  /** Peer user id → the safety state last read or computed. */
  readonly states: ReadonlySignal<ReadonlyMap<string, SafetyState>>;
  /** For a chat that has a number: shows the stored state, then computes the number again. */
  check(chat: SelectedChat): Promise<void>;
  /** Drops what was read (the vault left "unlocked"). */
  forget(): void;
}

/**
 * A direct chat of the account with a named person has a number; the self chat, chats of an
 * anonymous profile and anonymous peers have none. An anonymous profile has no username of its
 * own (the service shows its generated name in that place, which no username can be).
 */
export function hasSafetyNumber(chat: Pick<SelectedChat, "kind" | "persona" | "peerId" | "username">): boolean {
  return chat.kind === "direct" && chat.persona === null && chat.peerId !== null && isValidUsername(chat.username);
}

export function createChatSafety(setting: ChatSafetySetting): ChatSafety {
  const states = signal<ReadonlyMap<string, SafetyState>>(new Map());
  const running = new Map<string, Promise<void>>();

  const show = (peerId: string, state: SafetyState) => {
    const next = new Map(states.value);
    next.set(peerId, state);
    states.value = next;
  };

  const compute = async (engine: Messaging, store: RecordStore, peerId: string) => {
    if (!states.value.has(peerId)) {
      const stored = await readSafetyState(store, peerId);
      if (stored && !states.value.has(peerId)) show(peerId, stored);
    }
    try {
      const myId = engine.runtime.identity(null).userId;
      show(peerId, await computeSafetyNumber({ api: engine.runtime.clientOf(null), store }, myId, peerId));
    } catch {
      // the stored state (or nothing) keeps showing
    }
  };

  return {
    states,
    check(chat) {
      const engine = setting.engine();
      const store = setting.vault();
      const peerId = chat.peerId;
      if (!engine || !store || peerId === null || !hasSafetyNumber(chat)) return Promise.resolve();
      let run = running.get(peerId);
      if (!run) {
        run = compute(engine, store, peerId).finally(() => running.delete(peerId));
        running.set(peerId, run);
      }
      return run;
    },
    forget() {
      states.value = new Map();
    },
  };
}
