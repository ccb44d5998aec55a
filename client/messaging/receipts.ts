import type { ProfileKeys, ReceiptContent } from "./content";
import type { Directory } from "./directory";
import { shareableKeys } from "./profiles/audience";
import type { GroupKeeper } from "./group/keeper";
import type { Poster } from "./group/post";
import { throwawayTokenHash } from "./group/post";
import { newUuid } from "./ids";
import type { MarksAndDrafts } from "./marks";
import type { PrivacySnapshot } from "./privacy";
import type { Runtime } from "./runtime";
import type { Chat, PersonaId } from "./types";

export interface OwnProfile {
  /** The keys the user's profile may be shared with, by audience. */
  keys: ProfileKeys;
  photo: "everyone" | "connections" | "nobody";
  bio: "everyone" | "connections" | "nobody";
}

/** Where the user's own profile keys come from; a user without an encrypted profile has none. */
export type ReadOwnProfile = () => Promise<OwnProfile | null>;

const fingerprint = (value: unknown) => JSON.stringify(value);

/** Read marks, receipts and the sharing of profile keys. */
export class Receipts {
  private ownProfile: Promise<OwnProfile | null> | null = null;

  constructor(
    private readonly runtime: Runtime,
    private readonly directory: Directory,
    private readonly groups: GroupKeeper,
    private readonly poster: Poster,
    private readonly marks: MarksAndDrafts,
    private readonly privacy: PrivacySnapshot,
    private readonly readOwnProfile: ReadOwnProfile,
  ) {}

  /** Sends a receipt (never archived, never in the history). */
  async sendReceipt(chat: Chat, receipt: Omit<ReceiptContent, "v" | "id" | "t" | "at">): Promise<void> {
    const content: ReceiptContent = { v: 1, id: newUuid(), t: "receipt", at: this.runtime.now(), ...receipt };
    const deleteTokenHash = await throwawayTokenHash();
    await this.groups.sendWithRecheck(chat, () =>
      this.poster.post(
        chat,
        () => ({ content, deleteTokenHash, quiet: true }),
        () => undefined,
      ),
    );
  }

  async markRead(chat: Chat, upTo: number, sendReceipt: boolean, messageId?: string): Promise<void> {
    const current = await this.marks.marksOf(chat.id);
    if (upTo <= (current.read ?? 0)) return;
    await this.marks.updateMarks(chat.id, { read: upTo }, chat.as);
    const selfChatId = this.directory.selfChatId();
    if (chat.as === null && chat.kind !== "self" && selfChatId !== null && selfChatId !== chat.id) {
      this.runtime.background(async () => this.sendReceipt(await this.directory.getChat(selfChatId, null), { upTo, chat: chat.id }));
    }
    if (!sendReceipt || chat.as !== null || chat.kind !== "direct" || !chat.peer) return;
    try {
      await this.privacy.refreshPrivacy(false);
      if (!this.privacy.privacy().readReceipts || !(await this.directory.isConnected(chat.peer.id, null))) return;
      const receipt: Omit<ReceiptContent, "v" | "id" | "t" | "at"> = { upTo };
      if (messageId) receipt.msg = messageId;
      await this.sendReceipt(chat, receipt);
    } catch {
      // a receipt that does not arrive only leaves a mark behind
    }
  }

  /** Acknowledges the newest message of someone else in a chat, if they are connected. */
  async sendDelivered(chatId: string, persona: PersonaId, from: string, at: number, messageId: string): Promise<void> {
    try {
      if (!(await this.directory.isConnected(from, persona))) return;
      const chat = await this.directory.getChat(chatId, persona);
      await this.sendReceipt(chat, { upTo: at, kind: "delivered", msg: messageId });
    } catch {
      // as above
    }
  }

  /** Hands the peer of a direct chat the profile keys the privacy settings allow them. */
  async shareProfileWith(chat: Chat): Promise<void> {
    if (chat.as !== null || chat.kind !== "direct" || !chat.peer) return;
    const person = await this.runtime.call<{ relationship?: string }>(null, "GET", "/v1/users/{userId}", { params: { userId: chat.peer.id } });
    const relationship = person?.relationship;
    if (relationship !== "connected" && relationship !== "request_sent") return;
    const [fresh, own] = await Promise.all([this.directory.getChat(chat.id, null), this.ownKeys()]);
    if (!own) return;
    const keys = shareableKeys(own.keys, own.photo, own.bio, relationship === "connected");
    const print = fingerprint({ keys, devices: fresh.devices.map((d) => d.deviceId).sort() });
    const store = this.runtime.recordOf(null);
    if ((await (await store.read()).profileShared.get(chat.id)) === print) return;
    const deleteTokenHash = await throwawayTokenHash();
    const content = { v: 1 as const, id: newUuid(), t: "profile" as const, keys, at: this.runtime.now() };
    await this.groups.sendWithRecheck(fresh, () =>
      this.poster.post(
        fresh,
        () => ({ content, deleteTokenHash, quiet: true }),
        (record) => record.profileShared.set(chat.id, print),
      ),
    );
  }

  /** Drops the own profile keys read for sharing (the vault left the unlocked state). */
  forgetOwnProfile(): void {
    this.ownProfile = null;
  }

  /** The own keys, read once and reused until reset; a failed read is not kept. */
  private ownKeys(): Promise<OwnProfile | null> {
    if (this.ownProfile) return this.ownProfile;
    const reading = this.readOwnProfile();
    this.ownProfile = reading;
    reading.catch(() => {
      if (this.ownProfile === reading) this.ownProfile = null;
    });
    return reading;
  }

  async shareProfileEverywhere(): Promise<void> {
    this.ownProfile = null;
    for (const chat of await this.directory.listChats()) {
      if (chat.as === null) await this.runtime.background(() => this.shareProfileWith(chat));
    }
  }

  /** Tells the user's other devices every profile key this device holds, through the self chat. */
  async syncOwnDevices(): Promise<void> {
    const selfChatId = this.directory.selfChatId();
    if (selfChatId === null) return;
    await this.runtime.background(() => this.groups.ensureGroup({ id: selfChatId, as: null }));
    const self = await this.directory.getChat(selfChatId, null);
    const me = this.runtime.identity(null);
    if (!self.devices.some((d) => d.deviceId === me.deviceId)) return;
    const record = await this.runtime.recordOf(null).read();
    const profileKeys = await record.profileKeys.all();
    if (profileKeys.size === 0 || self.devices.length < 2) return;
    const print = fingerprint({ people: [...profileKeys.keys()].sort(), devices: self.devices.map((d) => d.deviceId).sort() });
    if ((await record.profileShared.get(self.id)) === print) return;
    const content: ReceiptContent = {
      v: 1,
      id: newUuid(),
      t: "receipt",
      upTo: 0,
      at: this.runtime.now(),
      kind: "read",
      profiles: Object.fromEntries(profileKeys) as Record<string, ProfileKeys>,
    };
    const deleteTokenHash = await throwawayTokenHash();
    await this.groups.sendWithRecheck(self, () =>
      this.poster.post(
        self,
        () => ({ content, deleteTokenHash, quiet: true }),
        (record) => record.profileShared.set(self.id, print),
      ),
    );
  }
}
