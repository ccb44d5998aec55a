import { ApiError, SignedOut } from "../../platform/api/errors";
import { isPermanent } from "../../platform/api/retry";
import { randomBytes, toBase64Url } from "../../platform/bytes";
import type { VaultRecord } from "../../platform/store/record";
import type { DeviceSteps } from "../../platform/device/steps";
import type { Content } from "../content";
import { encodeContent } from "../content";
import { NotInChatYet } from "../errors";
import { groupIdOf } from "../ids";
import type { Runtime } from "../runtime";
import type { Chat, PersonaId } from "../types";
import type { GroupKeeper } from "./keeper";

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
}

export async function sha256(bytes: Uint8Array): Promise<Uint8Array> {
  return new Uint8Array(await crypto.subtle.digest("SHA-256", new Uint8Array(bytes)));
}

/** The hash of a token nobody keeps (changes, receipts and profile keys cannot be revoked). */
export const throwawayTokenHash = (): Promise<Uint8Array> => sha256(randomBytes(32));

/**
 * Encrypt and post in one device step. The device state is saved before the ciphertext leaves;
 * `afterPost` changes the record only once the service has taken the message, in the step's final
 * write, so that a send that never arrived leaves nothing behind.
 */
export class Poster {
  constructor(
    private readonly runtime: Runtime,
    private readonly steps: DeviceSteps,
    private readonly groups: GroupKeeper,
  ) {}

  async post<T>(
    chat: Chat,
    prepare: (record: VaultRecord) => Promise<Outgoing> | Outgoing,
    afterPost: (record: VaultRecord, sent: Outgoing) => Promise<T> | T,
  ): Promise<T> {
    const groupId = groupIdOf(chat.id);
    // Receipts and profile keys come here without a set-up before them; after a start, one is needed
    // before anything is encrypted in the chat.
    if (this.groups.isBehind(chat.id)) await this.runtime.background(() => this.groups.ensureGroup(chat));
    return this.steps.withDevice(
      async (device, record) => {
        const outgoing = await prepare(record);
        if (this.groups.isBehind(chat.id)) throw new NotInChatYet();
        await this.groups.checkMembersBeforeSend(device, chat.id, chat.as);
        const payload = device.encrypt(groupId, encodeContent(outgoing.content));
        await this.steps.checkpoint(device);
        const body: Record<string, unknown> = {
          chatId: chat.id,
          messageId: outgoing.content.id,
          payload: toBase64Url(payload),
          deleteTokenHash: toBase64Url(outgoing.deleteTokenHash),
        };
        if (outgoing.fileIds?.length) body["fileIds"] = outgoing.fileIds;
        if (outgoing.quiet) body["quiet"] = true;
        await this.deliver(chat.as, body);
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
}
