import type { CallOptions, Method } from "../platform/api/client";
import { unwrap } from "../platform/api/client";
import type { IdentityApi } from "../platform/device/setup";
import type { DeviceSteps } from "../platform/device/steps";
import type { LocalCache } from "../platform/store/cache";
import type { RecordStore, Vault } from "../platform/store/vault";
import { EventBus } from "./bus";
import { NotStarted } from "./errors";
import type { Chat, Identity, PersonaId } from "./types";

/** What the engine needs of the client platform. */
export interface EngineSetting {
  /** The account's record; the engine forgets what it decrypted when the vault leaves "unlocked". */
  vault: RecordStore & Pick<Vault, "onChange">;
  personaView(personaId: string): RecordStore;
  api(personaId: PersonaId): IdentityApi;
  cache: LocalCache;
  steps: DeviceSteps;
  now?: () => number;
  /** Forgets the typing keys of the realtime channel (after every change of a group). */
  dropTypingKeys?: () => void;
}

/**
 * The engine's root: the identities active on this device, their records and clients, which
 * identity each chat belongs to, and the event bus.
 */
export class Runtime {
  readonly bus = new EventBus();
  readonly now: () => number;
  private main: Identity | null = null;
  private readonly personas = new Map<string, Identity>();
  private readonly personaRecords = new Map<string, RecordStore>();
  private readonly chatPersona = new Map<string, string>();
  private readonly userChangeListeners = new Set<() => void>();
  private readonly running = new Set<Promise<unknown>>();

  constructor(readonly setting: EngineSetting) {
    this.now = setting.now ?? Date.now;
  }

  startMessaging(userId: string, deviceId: string): void {
    const changed = this.main !== null && this.main.userId !== userId;
    this.main = { userId, deviceId };
    if (changed) for (const listener of this.userChangeListeners) listener();
  }

  /** Runs when the main user changes (per-user memory must go). */
  onUserChange(listener: () => void): void {
    this.userChangeListeners.add(listener);
  }

  startAnonymousProfile(personaId: string, deviceId: string): void {
    this.personas.set(personaId, { userId: personaId, deviceId });
  }

  isStarted(personaId: string): boolean {
    return this.personas.has(personaId);
  }

  identity(persona: PersonaId = null): Identity {
    if (!this.main) throw new NotStarted("messaging not started");
    if (persona === null) return this.main;
    const identity = this.personas.get(persona);
    if (!identity) throw new NotStarted("anonymous profile not started");
    return identity;
  }

  /** The main identity first, then the anonymous profiles in the order they were started. */
  personaIds(): PersonaId[] {
    this.identity();
    return [null, ...this.personas.keys()];
  }

  recordOf(persona: PersonaId = null): RecordStore {
    if (persona === null) return this.setting.vault;
    let view = this.personaRecords.get(persona);
    if (!view) this.personaRecords.set(persona, (view = this.setting.personaView(persona)));
    return view;
  }

  /** The records of the anonymous profiles started so far. */
  anonymousRecords(): RecordStore[] {
    return [...this.personas.keys()].map((persona) => this.recordOf(persona));
  }

  clientOf(persona: PersonaId = null): IdentityApi {
    this.identity(persona);
    return this.setting.api(persona);
  }

  /** One call of the service through the identity's client, with the session's refresh on 401. */
  call<T>(persona: PersonaId, method: Method, path: string, options?: CallOptions): Promise<T> {
    const api = this.clientOf(persona);
    return api.withSession(() => unwrap(api.client.request<T>(method, path, options)));
  }

  isMine(userId: string): boolean {
    return this.main?.userId === userId || this.personas.has(userId);
  }

  isMuted(chat: Pick<Chat, "mutedUntil">, time = this.now()): boolean {
    if (!chat.mutedUntil) return false;
    const until = Date.parse(chat.mutedUntil);
    return Number.isFinite(until) && until > time;
  }

  /**
   * Runs work whose failure does not matter: the failure is swallowed and `settled` waits for it.
   * The answer resolves once the work is done, for callers that go on only after it.
   */
  background(work: () => Promise<unknown>): Promise<void> {
    const run = Promise.resolve()
      .then(work)
      .then(
        () => undefined,
        () => undefined,
      );
    this.running.add(run);
    void run.finally(() => this.running.delete(run));
    return run;
  }

  /** Resolves once no background work is left (including work that background work started). */
  async settled(): Promise<void> {
    while (this.running.size > 0) await Promise.all([...this.running]);
  }

  notePersona(chatId: string, persona: PersonaId): void {
    if (persona !== null) this.chatPersona.set(chatId, persona);
  }

  personaOf(chatId: string): PersonaId {
    return this.chatPersona.get(chatId) ?? null;
  }
}
