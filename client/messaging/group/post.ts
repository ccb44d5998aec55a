import { ApiError, SignedOut } from "../../platform/api/errors";
import { isPermanent } from "../../platform/api/retry";
import { fromBase64Url, randomBytes, toBase64Url } from "../../platform/bytes";
import type { VaultRecord } from "../../platform/store/record";
import type { DeviceSteps } from "../../platform/device/steps";
import type { Content } from "../content";
import { encodeContent } from "../content";
import { NotInChatYet } from "../errors";
import { groupIdOf } from "../ids";
import type { Runtime } from "../runtime";
import type { Chat, HistoryEntry, PersonaId } from "../types";
import { queueForArchive } from "../history/archive";
import type { GroupKeeper } from "./keeper";
import { localEpoch } from "./local";
import { messageEpoch } from "./pending";

/** Tries of one send before it fails, and the pause before the next (longer each time). */
const sendAttempts = 3;
const retryPauseMs = 400;
/** How long a send that may have arrived goes on being asked about before it fails. */
const maybeArrivedBudgetMs = 30_000;
const maxPauseMs = 4_000;

export interface Outgoing {
  content: Content;
  deleteTokenHash: Uint8Array;
  fileIds?: string[];
  quiet: boolean;
  /** What the history keeps once the service took it; a send with one is saved before it leaves, to be asked about again after a stop. */
  kept?: HistoryEntry;
}

/** A send saved before its ciphertext left, until the answer to it is recorded. */
interface PendingSend {
  body: Record<string, unknown>;
  kept: HistoryEntry;
}

/** What becomes of a send saved before a stop: taken (kept now) or refused or too old to send (its text handed back). */
export interface SendOutcomeListener {
  kept(entry: HistoryEntry, chat: Pick<Chat, "id" | "as">): void;
  notSent(entry: HistoryEntry): void;
}

export async function sha256(bytes: Uint8Array): Promise<Uint8Array> {
  return new Uint8Array(await crypto.subtle.digest("SHA-256", new Uint8Array(bytes)));
}

/** The hash of a token nobody keeps (changes, receipts and profile keys cannot be revoked). */
export const throwawayTokenHash = (): Promise<Uint8Array> => sha256(randomBytes(32));

/**
 * Encrypt and post in one device step. The device state is saved before the ciphertext leaves;
 * `afterPost` changes the record only once the service has taken the message, in the step's final
 * write, so that a send that never arrived leaves nothing behind. A message for the history is saved
 * as a pending send with that checkpoint: a stop after the service took it would otherwise leave the
 * others with a message its sender never keeps. After a start it is posted again, with the same id
 * and ciphertext, once the chat's group is in line and before anything new is sent there.
 */
export class Poster {
  /** Chats of this page with no pending send left from before. */
  private readonly cleared = new Set<string>();
  private readonly resending = new Map<string, Promise<void>>();
  private outcomes: SendOutcomeListener | null = null;

  constructor(
    private readonly runtime: Runtime,
    private readonly steps: DeviceSteps,
    private readonly groups: GroupKeeper,
  ) {
    groups.onInLine((chat) => this.resendPending(chat));
  }

  /** Who is told what became of a send saved before a stop. */
  onResent(listener: SendOutcomeListener): void {
    this.outcomes = listener;
  }

  /** Posts again each send of the chat saved before a stop, once the chat's group is in line. */
  resendPending(chat: Pick<Chat, "id" | "as">): Promise<void> {
    if (this.cleared.has(chat.id) || this.groups.isBehind(chat.id)) return Promise.resolve();
    const running = this.resending.get(chat.id);
    if (running) return running;
    const run = this.resendStep(chat).finally(() => this.resending.delete(chat.id));
    this.resending.set(chat.id, run);
    return run;
  }

  async post<T>(
    chat: Chat,
    prepare: (record: VaultRecord) => Promise<Outgoing> | Outgoing,
    afterPost: (record: VaultRecord, sent: Outgoing) => Promise<T> | T,
  ): Promise<T> {
    const groupId = groupIdOf(chat.id);
    // Receipts and profile keys come here without a set-up before them; after a start, one is needed
    // before anything is encrypted in the chat.
    if (this.groups.isBehind(chat.id)) await this.runtime.background(() => this.groups.ensureGroup(chat));
    await this.resendPending(chat);
    return this.steps.withDevice(
      async (device, record) => {
        const outgoing = await prepare(record);
        if (this.groups.isBehind(chat.id)) throw new NotInChatYet();
        await this.groups.checkMembersBeforeSend(device, chat.id, chat.as);
        const payload = device.encrypt(groupId, encodeContent(outgoing.content));
        const body: Record<string, unknown> = {
          chatId: chat.id,
          messageId: outgoing.content.id,
          payload: toBase64Url(payload),
          deleteTokenHash: toBase64Url(outgoing.deleteTokenHash),
        };
        if (outgoing.fileIds?.length) body["fileIds"] = outgoing.fileIds;
        if (outgoing.quiet) body["quiet"] = true;
        if (outgoing.kept) record.pendingSends.set(outgoing.content.id, { body, kept: outgoing.kept } satisfies PendingSend);
        await this.steps.checkpoint(device);
        try {
          await this.deliver(chat.as, body);
        } finally {
          // Answered, or failed and reported to the sender: nothing is left to ask about after a stop.
          record.pendingSends.delete(outgoing.content.id);
        }
        return { result: await afterPost(record, outgoing) };
      },
      { store: this.runtime.recordOf(chat.as), groups: [groupId] },
    );
  }

  /**
   * Posts the message, and again with the same id and ciphertext while no answer comes or the
   * service fails: a send whose answer was lost may have arrived, and the service then refuses
   * the id as taken, which tells that it did. Given up as failed, such a message would reach the
   * others but never be kept by its sender, so once a try went unanswered the send is not given up
   * after its usual tries but asked about until the service answers it, for up to half a minute.
   */
  private async deliver(persona: PersonaId, body: Record<string, unknown>): Promise<void> {
    const started = Date.now();
    let maybeArrived = false;
    for (let attempt = 1; ; attempt++) {
      try {
        await this.runtime.call(persona, "POST", "/v1/messages/send", { body });
        return;
      } catch (failure) {
        // Ids are drawn at random for each message, so a taken id is this message arriving
        // earlier: from a try before, or from the host's network stack repeating the request.
        if (failure instanceof ApiError && failure.code === "message_exists") return;
        if (isPermanent(failure) || failure instanceof SignedOut) throw failure;
        // Without an answer the request may have been taken; a failure the service answered was not.
        if (!(failure instanceof ApiError)) maybeArrived = true;
        const pause = Math.min(retryPauseMs * attempt, maxPauseMs);
        const askOn = maybeArrived && Date.now() + pause - started < maybeArrivedBudgetMs;
        if (attempt >= sendAttempts && !askOn) throw failure;
        await new Promise((resolve) => setTimeout(resolve, pause));
      }
    }
  }

  private async resendStep(chat: Pick<Chat, "id" | "as">): Promise<void> {
    const groupId = groupIdOf(chat.id);
    const resolved = await this.steps.withDevice(
      async (device, record) => {
        const kept: HistoryEntry[] = [];
        const notSent: HistoryEntry[] = [];
        let left = false;
        for (const [messageId, saved] of await record.pendingSends.all()) {
          const pending = saved as PendingSend;
          if (pending.body["chatId"] !== chat.id) continue;
          // The service does not look at an app message's epoch: one made before the group moved on
          // would reach the others unreadable, so it is handed back instead of posted.
          const epoch = messageEpoch(fromBase64Url(String(pending.body["payload"])));
          if (epoch !== localEpoch(device, groupId)) {
            record.pendingSends.delete(messageId);
            notSent.push(pending.kept);
            continue;
          }
          try {
            await this.deliver(chat.as, pending.body);
          } catch (failure) {
            if (failure instanceof SignedOut) throw failure;
            if (!isPermanent(failure)) {
              left = true;
              break;
            }
            record.pendingSends.delete(messageId);
            notSent.push(pending.kept);
            continue;
          }
          record.pendingSends.delete(messageId);
          await queueForArchive(record, [pending.kept]);
          kept.push(pending.kept);
        }
        return { result: { kept, notSent, left } };
      },
      { store: this.runtime.recordOf(chat.as), groups: [groupId] },
    );
    if (!resolved.left) this.cleared.add(chat.id);
    for (const entry of resolved.kept) this.outcomes?.kept(entry, chat);
    for (const entry of resolved.notSent) this.outcomes?.notSent(entry);
  }
}
