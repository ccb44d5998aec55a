// The requesting side of the history-key handoff: a device without the key asks the account's
// other devices for it, reveals its nonce once an answer arrives (so both screens can show the
// code), and opens the sealed reply only after its user said the codes match.
import { unwrap } from "../platform/api/client";
import { isApiError } from "../platform/api/errors";
import { fromBase64Url, toBase64Url } from "../platform/bytes";
import type { Bytes } from "../platform/bytes";
import type { IdentityApi } from "../platform/device/setup";
import type { RecordStore } from "../platform/store/vault";
import type { X25519KeyPair } from "./handoff";
import { answerLength, handoffCode, handoffCommitment, newHandoffKeyPair, newHandoffNonce, openReply, readAnswer } from "./handoff";
import { storeHistoryKey } from "./history-key";

export interface HandoffSetting {
  api: IdentityApi;
  vault: Pick<RecordStore, "read" | "update">;
  /** Makes the device core ready: X25519 comes from it. */
  loadCore: () => Promise<void>;
}

/** What the requester holds in memory while its request is open. */
export interface KeyRequest {
  readonly keyPair: X25519KeyPair;
  readonly nonce: Bytes;
  readonly commitment: Bytes;
  answer: Bytes | null;
  /** The six-digit code ("ddd ddd"), once the answer is here. */
  code: string | null;
  reply: Bytes | null;
  /** The user said that both screens show the same code. */
  confirmed: boolean;
}

const path = "/v1/sessions/key-request";
const revealPath = "/v1/sessions/key-reveal";
/** Starts and withdrawals of this page's request, one after the other, so that a withdrawal never overtakes a start. */
let queue: Promise<unknown> = Promise.resolve();
const inTurn = <T>(work: () => Promise<T>): Promise<T> => {
  const turn = queue.then(work);
  queue = turn.catch(() => undefined);
  return turn;
};

const decoded = (value: unknown): Bytes | null => {
  if (typeof value !== "string" || value === "") return null;
  try {
    return fromBase64Url(value);
  } catch {
    return null;
  }
};

/** A fresh key pair, nonce and commitment, sent to the service as this device's open request. */
export function startKeyRequest(setting: HandoffSetting): Promise<KeyRequest> {
  return inTurn(() => sendKeyRequest(setting));
}

async function sendKeyRequest(setting: HandoffSetting): Promise<KeyRequest> {
  await setting.loadCore();
  const keyPair = newHandoffKeyPair();
  const nonce = newHandoffNonce();
  const commitment = await handoffCommitment(keyPair.publicKey, nonce);
  const { api } = setting;
  await api.withSession(() =>
    unwrap(api.client.post(path, { body: { publicKey: toBase64Url(keyPair.publicKey), commit: toBase64Url(commitment) } })),
  );
  return { keyPair, nonce, commitment, answer: null, code: null, reply: null, confirmed: false };
}

/**
 * One look at the request: takes a first answer (revealing the nonce and working out the code)
 * and a reply; with the user's confirmation, both in hand, opens the reply. True once the history
 * key is stored. A reply that does not open is dropped, and the watch goes on.
 */
export async function watchKeyRequest(setting: HandoffSetting, request: KeyRequest, userId: string): Promise<boolean> {
  const { api } = setting;
  // Once the reply is out the service forgets the request (404): what is held here still opens.
  const seen = await api
    .withSession(() => unwrap(api.client.get<{ answer?: unknown; reply?: unknown }>(path)))
    .catch((failure: unknown) => {
      if (isApiError(failure, 404)) return undefined;
      throw failure;
    });
  const answer = request.answer ? null : decoded(seen?.answer);
  if (answer?.length === answerLength) {
    try {
      await api.withSession(() => unwrap(api.client.post(revealPath, { body: { nonce: toBase64Url(request.nonce) } })));
    } catch (failure) {
      if (!isApiError(failure, 404)) throw failure;
    }
    const answered = readAnswer(answer)!;
    request.answer = answer;
    request.code = await handoffCode({
      requesterPublic: request.keyPair.publicKey,
      answererPublic: answered.publicKey,
      requesterNonce: request.nonce,
      answererNonce: answered.nonce,
    });
  }
  request.reply = decoded(seen?.reply) ?? request.reply;
  if (!request.confirmed || !request.answer || !request.reply) return false;
  const reply = request.reply;
  request.reply = null;
  const historyKey = await openReply(reply, request.answer, request.keyPair, userId);
  if (!historyKey) return false;
  await storeHistoryKey(setting.vault, historyKey);
  request.keyPair.privateKey.fill(0);
  return true;
}

/** Takes this device's request off the service, after any start still on its way (failures ignored); the next start waits for it. */
export function withdrawKeyRequest(setting: Pick<HandoffSetting, "api">): Promise<void> {
  const { api } = setting;
  return inTurn(() =>
    api
      .withSession(() => unwrap(api.client.delete(path)))
      .then(
        () => undefined,
        () => undefined,
      ),
  );
}
