// Anonymous profiles: each is an identity of its own, with its own device and record view.
import type { SetUpResult, StockRule } from "../platform/device/setup";
import { personaStock } from "../platform/device/setup";
import type { RecordStore } from "../platform/store/vault";
import type { Messaging } from "./engine";
import type { Chat } from "./types";

export interface AnonymousSetting {
  engine: Messaging;
  personaView(personaId: string): RecordStore;
  setUpDevice(store: RecordStore, identity: string, personaId: string, rule: StockRule): Promise<SetUpResult>;
  /** Reconnects the realtime channel so it carries the new identities too. */
  restartRealtime(): void;
}

/** Starts every anonymous profile not yet running; one that fails stays off until the next start. */
export async function startAnonymousProfiles(setting: AnonymousSetting): Promise<void> {
  const { engine } = setting;
  const answer = await engine.runtime.call<{ profiles?: { id: string }[] }>(null, "GET", "/v1/anonymous");
  let started = 0;
  for (const profile of answer?.profiles ?? []) {
    if (engine.runtime.isStarted(profile.id)) continue;
    try {
      const { deviceId } = await setting.setUpDevice(setting.personaView(profile.id), profile.id, profile.id, personaStock);
      engine.runtime.startAnonymousProfile(profile.id, deviceId);
      started++;
    } catch {
      // this profile stays off until the next start
    }
  }
  if (started > 0) setting.restartRealtime();
}

/** Makes an anonymous profile to write to a person, starts it, and opens the chat through it. */
export async function createAnonymousProfile(setting: AnonymousSetting, username: string): Promise<Chat> {
  const { engine } = setting;
  const profile = await engine.runtime.call<{ id: string; targetId: string }>(null, "POST", "/v1/anonymous", { body: { username } });
  const { deviceId } = await setting.setUpDevice(setting.personaView(profile.id), profile.id, profile.id, personaStock);
  engine.runtime.startAnonymousProfile(profile.id, deviceId);
  setting.restartRealtime();
  return engine.directory.openDirectChat(profile.targetId, profile.id);
}
