import { messageGroupId, welcomeKeyPackageRefs } from "@nalvek/core-loader/core";
import { isApiError } from "../../platform/api/errors";
import { fromBase64Url } from "../../platform/bytes";
import type { DeviceSteps } from "../../platform/device/steps";
import { TryLater } from "../../platform/device/steps";
import type { PartScope } from "../../platform/store/vault";
import type { DeviceKeys } from "../group/device-keys";
import type { GroupKeeper } from "../group/keeper";
import type { Archive } from "../history/archive";
import type { HistoryCache } from "../history/cache";
import type { Directory } from "../directory";
import { groupIdOf } from "../ids";
import type { Runtime } from "../runtime";
import type { PersonaId } from "../types";
import type { InboxItem, ItemApplier, Outcome } from "./apply";

const bufferSize = 100;
const pageSize = 100;

interface Newest {
  from: string;
  at: number;
  messageId: string;
}

type SendDelivered = (chatId: string, persona: PersonaId, from: string, at: number, messageId: string) => Promise<void>;

/** What the reader tells the group keeper, and how the keeper asks for a read. */
export type GroupFollowUps = Pick<
  GroupKeeper,
  "afterInboxDrained" | "rebuildAfterDrain" | "recheckAfterDrain" | "hasWorkAfterDrain" | "onInboxWanted"
>;

/**
 * The groups and key packages an item's step loads: a welcome's chat and the packages it names, a
 * commit's or message's group from its header. An item whose payload does not read loads none,
 * and applying it fails on the payload as it would with every part loaded.
 */
export function partsOf(item: InboxItem): PartScope {
  try {
    const payload = fromBase64Url(item.payload ?? "");
    if (item.kind === "welcome") return { groups: [groupIdOf(item.chatId)], keyPackages: welcomeKeyPackageRefs(payload) };
    if (item.kind === "commit" || item.kind === "app") return { groups: [messageGroupId(payload)] };
  } catch {
    // unreadable: see above
  }
  return {};
}

/** Picks from the pushed items those that follow `after` without a gap. */
export function chainFrom(buffer: readonly InboxItem[], deviceId: string, after: number): InboxItem[] {
  const mine = buffer.filter((i) => i.device === deviceId && i.seq > after).sort((a, b) => a.seq - b.seq);
  const chain: InboxItem[] = [];
  let last = after;
  for (const item of mine) {
    if ((item.prev ?? 0) > last) break;
    chain.push(item);
    last = item.seq;
  }
  return chain;
}

/**
 * Reads each identity's inbox in order and applies every item exactly once, each in its own device
 * step that saves the new device state together with the item's position.
 */
export class InboxReader {
  private buffer: InboxItem[] = [];
  private running: Promise<void> | null = null;
  private again = false;

  constructor(
    private readonly runtime: Runtime,
    private readonly steps: DeviceSteps,
    private readonly applier: ItemApplier,
    private readonly groups: GroupFollowUps,
    private readonly keys: DeviceKeys,
    private readonly directory: Directory,
    private readonly archive: Archive,
    private readonly cache: HistoryCache,
    private readonly sendDelivered: SendDelivered,
    /** Drops the resolved profile of a person whose keys just arrived. */
    private readonly forgetProfile: (userId: string) => void,
  ) {
    groups.onInboxWanted(() => this.pullInbox());
  }

  pullInbox(pushed?: InboxItem): Promise<void> {
    if (pushed) {
      this.buffer.push(pushed);
      if (this.buffer.length > bufferSize) this.buffer = this.buffer.slice(-bufferSize);
    }
    if (this.running) {
      this.again = true;
      return this.running;
    }
    this.running = this.rounds().finally(() => (this.running = null));
    return this.running;
  }

  private async rounds(): Promise<void> {
    do {
      this.again = false;
      for (const persona of this.runtime.personaIds()) {
        try {
          await this.readIdentity(persona);
        } catch (failure) {
          if (persona === null) throw failure;
        }
      }
    } while (this.again);
  }

  private async readIdentity(persona: PersonaId): Promise<void> {
    const { deviceId } = this.runtime.identity(persona);
    const store = this.runtime.recordOf(persona);
    this.runtime.background(() => this.archive.uploadArchive(persona));
    for (;;) {
      const after = (await store.read()).inboxSeq;
      const chain = chainFrom(this.buffer, deviceId, after);
      const fromBuffer = chain.length > 0;
      const upToTaken = fromBuffer ? chain[chain.length - 1]!.seq : after;
      this.buffer = this.buffer.filter((i) => i.device !== deviceId || i.seq > upToTaken);
      let items = chain;
      if (!fromBuffer) {
        const answer = await this.runtime.call<{ items?: InboxItem[] }>(persona, "GET", "/v1/messages/inbox", { query: { after, limit: pageSize } });
        items = [...(answer?.items ?? [])].sort((a, b) => a.seq - b.seq);
      }
      if (items.length === 0) {
        this.groups.afterInboxDrained(persona);
        return;
      }
      const chatIds = items.map((i) => i.chatId);
      for (const chatId of chatIds) this.runtime.notePersona(chatId, persona);
      await this.keys.prefetchDeviceKeys(chatIds, persona);

      const newest = new Map<string, Newest>();
      await this.steps.loadCore();
      for (const item of items) {
        const outcome = await this.steps.withDevice(
          async (device, record) => {
            if (item.seq <= record.inboxSeq) return { result: null };
            try {
              return { result: await this.applier.apply(device, record, item, persona), inboxSeq: item.seq };
            } catch (failure) {
              if (isApiError(failure) || failure instanceof TryLater) throw failure;
              console.warn("inbox item skipped:", item.kind, failure instanceof Error ? failure.message : String(failure));
              if (item.kind === "commit") this.groups.rebuildAfterDrain(item.chatId);
              if (item.kind === "app") this.groups.recheckAfterDrain(item.chatId);
              return { result: null, inboxSeq: item.seq };
            }
          },
          { store, ...partsOf(item) },
        );
        if (outcome) this.act(outcome, persona, newest);
      }

      const ack = this.runtime.call(persona, "POST", "/v1/messages/inbox/ack", { body: { upTo: items[items.length - 1]!.seq } });
      if (fromBuffer) this.runtime.background(() => ack);
      else await ack;
      this.runtime.background(() => this.archive.uploadArchive(persona));
      for (const [chatId, message] of newest)
        this.runtime.background(() => this.sendDelivered(chatId, persona, message.from, message.at, message.messageId));

      const settled = !this.groups.hasWorkAfterDrain() && this.buffer.length === 0;
      if (fromBuffer && settled) return;
    }
  }

  private act(outcome: Outcome, persona: PersonaId, newest: Map<string, Newest>): void {
    const { bus } = this.runtime;
    switch (outcome.kind) {
      case "message": {
        const { entry } = outcome;
        void this.cache.appendToCache(entry);
        bus.emit("message", entry);
        if (!this.runtime.isMine(entry.from) && !entry.op && (newest.get(entry.chatId)?.at ?? -Infinity) <= entry.at) {
          newest.set(entry.chatId, { from: entry.from, at: entry.at, messageId: entry.messageId });
        }
        break;
      }
      case "revoked":
        void this.cache.dropChat(outcome.chatId);
        bus.emit("revoked", { chatId: outcome.chatId, messageId: outcome.messageId });
        break;
      case "cleared":
        void this.cache.dropChat(outcome.chatId);
        bus.emit("cleared", { chatId: outcome.chatId });
        break;
      case "read":
      case "delivered":
      case "myread": {
        const detail = { kind: outcome.kind, chatId: outcome.chatId, upTo: outcome.upTo, ...(outcome.msg ? { msg: outcome.msg } : {}) };
        bus.emit("read", detail);
        break;
      }
      case "myprofiles":
        for (const userId of Object.keys(outcome.profiles)) {
          this.forgetProfile(userId);
          bus.emit("profile", { userId });
        }
        break;
      case "profile":
        this.forgetProfile(outcome.userId);
        this.directory.forgetRelationship(outcome.userId);
        bus.emit("profile", { userId: outcome.userId });
        break;
      case "chats":
        bus.emit("chats", undefined);
        break;
      default:
        break;
    }
  }
}
