import { TryLater } from "../platform/device/steps";
import { isApiError } from "../platform/api/errors";
import { normaliseChat } from "./chat-record";
import type { HistoryCache } from "./history/cache";
import type { PinnedPeers } from "./peers";
import { noPeer } from "./peers";
import type { Runtime } from "./runtime";
import type { Chat, Person, PersonaId } from "./types";

export interface ChatPrefs {
  pinned?: boolean;
  archived?: boolean;
  markedUnread?: boolean;
  hidden?: boolean;
  mutedUntil?: string | null;
}

export interface ContactRequest {
  id: string;
  userId: string;
  direction: "incoming" | "outgoing";
}

const connectedFreshMs = 60_000;
const notConnectedFreshMs = 2_000;
const presenceLimit = 100;

/** Status 403, 404 or 410: the chat or person is not (or no longer) there for us. */
export const isGone = (failure: unknown): boolean =>
  isApiError(failure) && (failure.status === 403 || failure.status === 404 || failure.status === 410);

/** Work that follows the opening of a chat (the group keeper sets up its group). */
export type ChatOpened = (chat: Chat) => Promise<unknown>;

/** The chats as the service reports them, the contact requests, people look-ups and the membership test. */
export class Directory {
  private selfChat: string | null = null;
  private readonly relationships = new Map<string, { at: number; connected: boolean }>();
  private readonly openedListeners: ChatOpened[] = [];

  constructor(
    private readonly runtime: Runtime,
    private readonly peers: PinnedPeers,
    private readonly cache: HistoryCache,
  ) {}

  /** Runs the listener for every chat opened here; a self chat is returned once its listeners are done. */
  onChatOpened(listener: ChatOpened): void {
    this.openedListeners.push(listener);
  }

  selfChatId(): string | null {
    return this.selfChat;
  }

  normalise(answer: unknown, persona: PersonaId): Chat {
    const chat = normaliseChat(answer, persona, this.runtime.identity(persona).userId, this.peers);
    if (persona !== null && chat.id !== "") this.runtime.notePersona(chat.id, persona);
    return chat;
  }

  async listChats(): Promise<Chat[]> {
    await this.peers.load();
    const all: Chat[] = [];
    for (const persona of this.runtime.personaIds()) {
      try {
        const answer = await this.runtime.call<{ chats?: unknown[] }>(persona, "GET", "/v1/chats");
        const chats = (answer?.chats ?? []).map((c) => this.normalise(c, persona));
        if (persona === null) this.selfChat ??= chats.find((c) => c.kind === "self")?.id ?? null;
        all.push(...chats);
      } catch (failure) {
        if (persona === null) throw failure;
      }
    }
    this.runtime.background(() => this.cache.writeList(all));
    return all;
  }

  async getChat(chatId: string, persona: PersonaId = this.runtime.personaOf(chatId)): Promise<Chat> {
    await this.peers.load();
    return this.normalise(await this.runtime.call(persona, "GET", "/v1/chats/{chatId}", { params: { chatId } }), persona);
  }

  async openDirectChat(userId: string, persona: PersonaId = null): Promise<Chat> {
    await this.peers.load();
    const chat = this.normalise(await this.runtime.call(persona, "POST", "/v1/chats/direct", { body: { userId } }), persona);
    this.runtime.bus.emit("chats", undefined);
    this.runtime.background(() => this.opened(chat).finally(() => this.runtime.bus.emit("chats", undefined)));
    return chat;
  }

  async openSelfChat(): Promise<Chat> {
    await this.peers.load();
    const chat = this.normalise(await this.runtime.call(null, "POST", "/v1/chats/self"), null);
    this.selfChat ??= chat.id;
    await this.opened(chat);
    this.runtime.bus.emit("chats", undefined);
    return this.getChat(chat.id, null);
  }

  private opened(chat: Chat): Promise<unknown> {
    return Promise.all(this.openedListeners.map((listener) => listener(chat)));
  }

  async openChatWithUsername(username: string): Promise<Chat> {
    const answer = await this.runtime.call<{ id?: string }>(null, "POST", "/v1/users/resolve", { body: { username } });
    return this.openDirectChat(answer?.id ?? "", null);
  }

  async setChatPrefs(chatId: string, prefs: ChatPrefs): Promise<void> {
    await this.runtime.call(this.runtime.personaOf(chatId), "PUT", "/v1/chats/{chatId}/prefs", { params: { chatId }, body: prefs });
    this.runtime.bus.emit("chats", undefined);
  }

  async setAutoDelete(chatId: string, seconds: number): Promise<void> {
    await this.runtime.call(this.runtime.personaOf(chatId), "PUT", "/v1/chats/{chatId}/settings", {
      params: { chatId },
      body: { autoDeleteSeconds: seconds },
    });
  }

  async removeChat(chat: Chat, forEveryone: boolean): Promise<void> {
    await this.runtime.call(chat.as, "POST", "/v1/messages/clear", {
      body: { chatId: chat.id, forEveryone: forEveryone && chat.kind === "direct", removeChat: true },
    });
    this.runtime.bus.emit("cleared", { chatId: chat.id });
  }

  async clearHistory(chatId: string, forEveryone: boolean): Promise<void> {
    await this.runtime.call(this.runtime.personaOf(chatId), "POST", "/v1/messages/clear", { body: { chatId, forEveryone } });
    await this.cache.dropChat(chatId);
    this.runtime.bus.emit("cleared", { chatId });
  }

  async listContactRequests(): Promise<Map<string, ContactRequest>> {
    const requests = new Map<string, ContactRequest>();
    type Answer = { incoming?: { id: string; user?: { id?: string } }[]; outgoing?: { id: string; user?: { id?: string } }[] };
    for (const persona of this.runtime.personaIds()) {
      let answer: Answer | undefined;
      try {
        answer = await this.runtime.call<Answer>(persona, "GET", "/v1/contacts/requests");
      } catch (failure) {
        if (persona === null) throw failure;
        continue;
      }
      for (const direction of ["incoming", "outgoing"] as const) {
        for (const request of answer?.[direction] ?? []) {
          const userId = request.user?.id ?? "";
          requests.set(persona === null ? userId : `${persona}:${userId}`, { id: request.id, userId, direction });
        }
      }
    }
    return requests;
  }

  async acceptContactRequest(requestId: string): Promise<void> {
    await this.runtime.call(null, "POST", "/v1/contacts/requests/{id}/accept", { params: { id: requestId } });
    this.relationships.clear();
    this.runtime.bus.emit("chats", undefined);
  }

  async declineContactRequest(requestId: string, chatId: string): Promise<void> {
    await this.runtime.call(null, "POST", "/v1/contacts/requests/{id}/decline", { params: { id: requestId } });
    await this.runtime.call(null, "PUT", "/v1/chats/{chatId}/prefs", { params: { chatId }, body: { hidden: true } });
    this.runtime.bus.emit("chats", undefined);
  }

  async searchUsers(query: string): Promise<Person[]> {
    const answer = await this.runtime.call<{ results?: Person[] }>(null, "POST", "/v1/users/search", { body: { query } });
    const me = this.runtime.identity().userId;
    return (answer?.results ?? []).filter((p) => p.id && p.id !== me).map((p) => ({ id: p.id, username: p.username, badges: p.badges ?? [] }));
  }

  async queryPresence(userIds: string[]): Promise<Record<string, string>> {
    if (userIds.length === 0) return {};
    const answer = await this.runtime.call<{ statuses?: Record<string, string> }>(null, "POST", "/v1/presence/query", {
      body: { userIds: userIds.slice(0, presenceLimit) },
    });
    return answer?.statuses ?? {};
  }

  async isConnected(userId: string, persona: PersonaId = null): Promise<boolean> {
    const key = `${persona ?? ""}|${userId}`;
    const known = this.relationships.get(key);
    const age = known ? this.runtime.now() - known.at : Infinity;
    if (known && age < (known.connected ? connectedFreshMs : notConnectedFreshMs)) return known.connected;
    const answer = await this.runtime.call<{ relationship?: string }>(persona, "GET", "/v1/users/{userId}", { params: { userId } });
    const connected = answer?.relationship === "connected";
    this.relationships.set(key, { at: this.runtime.now(), connected });
    return connected;
  }

  /** A profile message from this user: the next question about them goes to the service. */
  forgetRelationship(userId: string): void {
    for (const key of this.relationships.keys()) if (key.endsWith(`|${userId}`)) this.relationships.delete(key);
  }

  /** Whether the user belongs to the chat: the identity itself, or the peer pinned for it. */
  async isChatMember(chatId: string, userId: string, persona: PersonaId = this.runtime.personaOf(chatId)): Promise<boolean> {
    if (userId === this.runtime.identity(persona).userId) return true;
    await this.peers.load();
    if (this.peers.get(chatId) === undefined) {
      try {
        await this.getChat(chatId, persona);
      } catch (failure) {
        if (isGone(failure)) return false;
        throw new TryLater(failure);
      }
    }
    const pinned = this.peers.get(chatId);
    return userId !== "" && pinned !== undefined && pinned !== noPeer && pinned === userId;
  }
}
