import { importAesKey, seal, unseal } from "../aead";
import { fromBase64Url, fromUtf8, toBase64Url, utf8 } from "../bytes";
import { wakeableSleep } from "../api/retry";
import { pageEvents } from "../events";
import type { HostSocket, HostSocketConnect } from "../host/socket";
import type { HostSocketMessage } from "../host/protocol";

const connectTimeoutMs = 30_000;
const watchdogIntervalMs = 20_000;
const watchdogGapMs = 180_000;
const typingThrottleMs = 3_000;
export const typingSecretLabel = "corvane typing";

/** An inbox item as announced on the channel; its full shape is the inbox's business. */
export type PushedItem = { seq: number } & Record<string, unknown>;

export interface RealtimeHandlers {
  /** Without an item: read the whole inbox. */
  onInbox(item?: PushedItem, prev?: number): void;
  onTyping(chatId: string, userId: string): void;
  onOfficial?(): void;
}

export interface RealtimeSetting {
  apiOrigin: () => string;
  accessToken: () => string | null;
  connectSocket: HostSocketConnect;
  /** Makes sure the access token is fresh before connecting. */
  fetchMe: () => Promise<unknown>;
  clearReadCache: () => void;
  refreshPrivacy: (force: boolean) => unknown;
  typingIndicators: () => boolean;
  /** The chat's 32-byte typing secret, exported read-only from its group. */
  exportTypingSecret: (chatId: string) => Promise<Uint8Array>;
  events?: EventTarget;
}

interface Connection {
  generation: number;
  socket: HostSocket | null;
  open: boolean;
}

const typingLabel = (chatId: string) => utf8(`corvane typing v1 ${chatId}`);

export function realtimeUrl(apiOrigin: string): string {
  return `ws${apiOrigin.slice(4)}/v1/realtime`;
}

/**
 * The one WebSocket to the service: it announces new inbox items and carries typing indicators.
 * Nothing depends on it: every (re)connection triggers a full inbox read.
 */
export class RealtimeChannel {
  private handlers: RealtimeHandlers | null = null;
  private current: Connection | null = null;
  private stopped = true;
  private attempt = 0;
  private generation = 0;
  private watchdog: ReturnType<typeof setInterval> | null = null;
  private lastTick = 0;
  private lastTypingSent = -Infinity;
  private readonly typingKeys = new Map<string, CryptoKey>();
  private readonly events: EventTarget;

  constructor(private readonly setting: RealtimeSetting) {
    this.events = setting.events ?? pageEvents;
  }

  start(handlers: RealtimeHandlers): void {
    this.handlers = handlers;
    this.stopped = false;
    this.startWatchdog();
    void this.connect();
  }

  stop(): void {
    this.stopped = true;
    this.generation++;
    if (this.watchdog !== null) clearInterval(this.watchdog);
    this.watchdog = null;
    const connection = this.current;
    this.current = null;
    if (connection) {
      connection.open = false;
      connection.socket?.disconnect();
    }
  }

  restart(): void {
    const handlers = this.handlers;
    if (!handlers) return;
    this.stop();
    this.start(handlers);
  }

  dropTypingKeys(): void {
    this.typingKeys.clear();
  }

  async sendTyping(chatId: string, userId: string): Promise<void> {
    const connection = this.current;
    if (!this.setting.typingIndicators() || !connection?.open || !connection.socket) return;
    const now = Date.now();
    if (now - this.lastTypingSent < typingThrottleMs) return;
    this.lastTypingSent = now;
    try {
      const key = this.typingKeys.get(chatId) ?? (await this.freshTypingKey(chatId));
      const payload = await seal(key, utf8(JSON.stringify({ t: "typing", u: userId })), typingLabel(chatId));
      connection.socket.send(JSON.stringify({ type: "ephemeral", chatId, payload: toBase64Url(payload) }));
    } catch {
      // a typing indicator is not worth an error
    }
  }

  private startWatchdog(): void {
    if (this.watchdog !== null) clearInterval(this.watchdog);
    this.lastTick = Date.now();
    this.watchdog = setInterval(() => {
      const now = Date.now();
      const gap = now - this.lastTick;
      this.lastTick = now;
      // The computer slept or the page was frozen: the socket is probably dead without knowing it.
      if (gap > watchdogGapMs) this.restart();
    }, watchdogIntervalMs);
  }

  private async connect(): Promise<void> {
    const generation = ++this.generation;
    const connection: Connection = { generation, socket: null, open: false };
    try {
      await this.setting.fetchMe();
      if (generation !== this.generation) return;
      const headers: [string, string][] = [["Authorization", `Bearer ${this.setting.accessToken() ?? ""}`]];
      const opening = this.setting.connectSocket(realtimeUrl(this.setting.apiOrigin()), headers, (message) => this.onMessage(connection, message));
      let timer: ReturnType<typeof setTimeout> | undefined;
      const timeout = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), connectTimeoutMs)));
      const socket = await Promise.race([opening, timeout]).finally(() => clearTimeout(timer));
      if (socket === null || generation !== this.generation) {
        opening.then(
          (late) => late.disconnect(),
          () => undefined,
        );
        if (generation === this.generation) void this.scheduleReconnect();
        return;
      }
      connection.socket = socket;
      connection.open = true;
      this.current = connection;
      this.attempt = 0;
      this.setting.clearReadCache();
      // The settings read again on every connection; an old copy serves until one succeeds.
      void Promise.resolve()
        .then(() => this.setting.refreshPrivacy(true))
        .catch(() => undefined);
      this.handlers?.onInbox();
      this.handlers?.onOfficial?.();
    } catch {
      if (generation === this.generation) void this.scheduleReconnect();
    }
  }

  private async scheduleReconnect(): Promise<void> {
    if (this.stopped) return;
    const generation = this.generation;
    await wakeableSleep(Math.min(30_000, 1_000 * 2 ** this.attempt), undefined, this.events);
    if (generation !== this.generation) return;
    this.attempt++;
    if (!this.stopped && !this.current) void this.connect();
  }

  private onMessage(connection: Connection, message: HostSocketMessage): void {
    if (message.type === "Close") {
      connection.open = false;
      if (this.current === connection) {
        this.current = null;
        void this.scheduleReconnect();
      }
      return;
    }
    if (connection.generation !== this.generation) return;
    void this.handleFrame(message.data);
  }

  private async handleFrame(data: string): Promise<void> {
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof frame !== "object" || frame === null) return;
    const { type, item, prev, chatId, payload } = frame as Record<string, unknown>;
    if (type !== "ephemeral") this.setting.clearReadCache();
    const handlers = this.handlers;
    if (!handlers) return;
    if (type === "inbox") {
      const pushed = typeof item === "object" && item !== null && typeof (item as PushedItem).seq === "number" ? (item as PushedItem) : null;
      if (pushed) handlers.onInbox(pushed, typeof prev === "number" ? prev : 0);
      else handlers.onInbox();
    } else if (type === "official") {
      handlers.onOfficial?.();
    } else if (type === "ephemeral" && typeof chatId === "string" && typeof payload === "string") {
      const typing = await this.readTyping(chatId, payload);
      if (typing !== null && this.setting.typingIndicators()) handlers.onTyping(chatId, typing);
    }
  }

  /** The typing user's id, or null when the indicator cannot be read. */
  private async readTyping(chatId: string, payload: string): Promise<string | null> {
    let sealed: Uint8Array;
    try {
      sealed = fromBase64Url(payload);
    } catch {
      return null;
    }
    const cached = this.typingKeys.get(chatId);
    let plain: Uint8Array | null = cached ? await unseal(cached, sealed, typingLabel(chatId)).catch(() => null) : null;
    if (plain === null) {
      try {
        plain = await unseal(await this.freshTypingKey(chatId), sealed, typingLabel(chatId));
      } catch {
        return null;
      }
    }
    try {
      const indicator = JSON.parse(fromUtf8(plain)) as Record<string, unknown>;
      return indicator["t"] === "typing" && typeof indicator["u"] === "string" ? indicator["u"] : null;
    } catch {
      return null;
    }
  }

  private async freshTypingKey(chatId: string): Promise<CryptoKey> {
    const raw = await this.setting.exportTypingSecret(chatId);
    try {
      const key = await importAesKey(raw);
      this.typingKeys.set(chatId, key);
      return key;
    } finally {
      raw.fill(0);
    }
  }
}
