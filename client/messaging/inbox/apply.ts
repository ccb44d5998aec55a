import { noteFileOwners } from "../../files/file-owners";
import type { Device } from "@nalvek/core-loader/core";
import { fromBase64Url, fromUtf8 } from "../../platform/bytes";
import type { VaultRecord } from "../../platform/store/record";
import type { ProfileKeys } from "../content";
import { decodeContent } from "../content";
import type { Directory } from "../directory";
import { entryOf } from "../entry";
import { ItemRefused } from "../errors";
import type { DeviceKeys } from "../group/device-keys";
import type { GroupKeeper } from "../group/keeper";
import { forgetLocalGroup } from "../group/local";
import { settleKeptCommit } from "../group/pending";
import type { HistoryCache } from "../history/cache";
import { queueForArchive, unqueueChat } from "../history/archive";
import { chatIdOfGroup } from "../ids";
import { mergeMarks } from "../marks";
import type { PrivacySnapshot } from "../privacy";
import type { Runtime } from "../runtime";
import type { HistoryEntry, PersonaId } from "../types";

export interface InboxItem {
  seq: number;
  device?: string;
  kind: string;
  chatId: string;
  messageId?: string;
  payload?: string;
  prev?: number;
}

export type Outcome =
  | { kind: "none" }
  | { kind: "chats" }
  | { kind: "message"; entry: HistoryEntry }
  | { kind: "revoked"; chatId: string; messageId: string }
  | { kind: "cleared"; chatId: string }
  | { kind: "read" | "delivered" | "myread"; chatId: string; upTo: number; msg?: string }
  | { kind: "profile"; userId: string; keys: ProfileKeys }
  | { kind: "myprofiles"; profiles: Record<string, ProfileKeys> };

const futureSlackMs = 300_000;
const none: Outcome = { kind: "none" };

/** Applies one inbox item inside its device step: the core's part, then the record's. */
export class ItemApplier {
  constructor(
    private readonly runtime: Runtime,
    private readonly directory: Directory,
    private readonly keys: DeviceKeys,
    private readonly groups: Pick<GroupKeeper, "checkMembersBeforeSend" | "rebuildAfterDrain" | "recheckAfterDrain">,
    private readonly privacy: PrivacySnapshot,
    private readonly cache: HistoryCache,
  ) {}

  async apply(device: Device, record: VaultRecord, item: InboxItem, persona: PersonaId): Promise<Outcome> {
    const outcome = await this.applyToDevice(device, record, item, persona);
    await this.changeRecord(record, outcome, persona);
    return outcome;
  }

  private async applyToDevice(device: Device, record: VaultRecord, item: InboxItem, persona: PersonaId): Promise<Outcome> {
    const payload = () => fromBase64Url(item.payload ?? "");
    if (item.kind === "commit" || item.kind === "app") settleKeptCommit(device, payload(), item.kind === "commit");
    switch (item.kind) {
      case "welcome": {
        const groupId = device.join(payload());
        const named = chatIdOfGroup(groupId);
        if (named !== item.chatId) {
          forgetLocalGroup(device, groupId);
          this.groups.rebuildAfterDrain(named);
          throw new ItemRefused("welcome for another chat");
        }
        try {
          await this.groups.checkMembersBeforeSend(device, item.chatId, persona);
        } catch (failure) {
          forgetLocalGroup(device, groupId);
          throw failure;
        }
        this.runtime.setting.dropTypingKeys?.();
        return { kind: "chats" };
      }
      case "commit": {
        const result = device.process(payload());
        this.runtime.setting.dropTypingKeys?.();
        this.groups.recheckAfterDrain(item.chatId);
        const named = chatIdOfGroup(result.groupId);
        if (named !== item.chatId) this.groups.recheckAfterDrain(named);
        return none;
      }
      case "app":
        return this.applyMessage(device, record, item, persona);
      case "revoke":
        // A copy still waiting for its upload would bring back what the service just deleted.
        if (item.messageId) await unqueueChat(record, item.chatId, item.messageId);
        return { kind: "revoked", chatId: item.chatId, messageId: item.messageId ?? "" };
      case "clear": {
        await unqueueChat(record, item.chatId);
        const drafts = { ...record.drafts };
        delete drafts[item.chatId];
        record.drafts = drafts;
        return { kind: "cleared", chatId: item.chatId };
      }
      default:
        return none;
    }
  }

  private async applyMessage(device: Device, record: VaultRecord, item: InboxItem, persona: PersonaId): Promise<Outcome> {
    const result = device.process(fromBase64Url(item.payload ?? ""));
    if (result.kind !== "application" || chatIdOfGroup(result.groupId) !== item.chatId) throw new ItemRefused("not a message for this chat");
    let sender: string;
    try {
      sender = fromUtf8(result.sender);
    } catch {
      throw new ItemRefused("message from someone who is not in this chat");
    }
    if (!(await this.directory.isChatMember(item.chatId, sender, persona))) throw new ItemRefused("message from someone who is not in this chat");
    if (!(await this.keys.isRegisteredKey(sender, result.senderKey, persona)))
      throw new ItemRefused("message from a device not registered to its sender");
    const content = decodeContent(result.plaintext, item.messageId ?? "");
    const me = this.runtime.identity(persona).userId;
    const now = this.runtime.now();

    if (content.t === "profile") return sender === me ? none : { kind: "profile", userId: sender, keys: content.keys };
    if (content.t === "receipt") {
      if (sender === me) {
        if (persona !== null) return none;
        if (content.profiles) return { kind: "myprofiles", profiles: content.profiles };
        if (content.chat && content.kind !== "delivered") return { kind: "myread", chatId: content.chat, upTo: content.upTo };
        return none;
      }
      const upTo = Math.min(content.upTo, now + futureSlackMs);
      const withMsg = content.msg ? { msg: content.msg } : {};
      if (content.kind === "delivered") return { kind: "delivered", chatId: item.chatId, upTo, ...withMsg };
      if (persona === null && this.privacy.privacy().readReceipts) return { kind: "read", chatId: item.chatId, upTo, ...withMsg };
      return none;
    }
    const at = content.at > now + futureSlackMs ? now : content.at;
    const entry = entryOf({ ...content, at }, item.chatId, sender);
    await queueForArchive(record, [entry]);
    noteFileOwners(entry.files, persona);
    return { kind: "message", entry };
  }

  private async changeRecord(record: VaultRecord, outcome: Outcome, persona: PersonaId): Promise<void> {
    const me = this.runtime.identity(persona).userId;
    switch (outcome.kind) {
      case "profile":
        record.profileKeys.set(outcome.userId, outcome.keys);
        break;
      case "myprofiles":
        for (const [userId, keys] of Object.entries(outcome.profiles)) {
          if (userId !== me && (await record.profileKeys.get(userId)) === undefined) record.profileKeys.set(userId, keys);
        }
        break;
      case "myread":
        record.marks.set(outcome.chatId, mergeMarks(await record.marks.get(outcome.chatId), { read: outcome.upTo }));
        break;
      case "read":
      case "delivered": {
        let upTo = outcome.upTo;
        if (outcome.msg) {
          const mine = (await this.cache.cachedChat(outcome.chatId))?.find((e) => e.messageId === outcome.msg && e.from === me);
          if (mine) upTo = Math.max(upTo, mine.at);
        }
        const update = outcome.kind === "read" ? { peerRead: upTo } : { peerDelivered: upTo };
        record.marks.set(outcome.chatId, mergeMarks(await record.marks.get(outcome.chatId), update));
        break;
      }
      default:
        break;
    }
  }
}
