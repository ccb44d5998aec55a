// The answering side of the history-key handoff: a device with the key answers another
// session's request with its nonce and a fresh public key, checks the revealed nonce against the
// request's commitment before it shows the code, and sends the sealed key only when its user
// says the codes match.
import { unwrap } from "../platform/api/client";
import { fromBase64Url, toBase64Url } from "../platform/bytes";
import type { Bytes } from "../platform/bytes";
import type { IdentityApi } from "../platform/device/setup";
import type { X25519KeyPair } from "./handoff";
import { handoffCode, handoffKeyLength, makeAnswer, newHandoffKeyPair, newHandoffNonce, revealMatches, sealReply } from "./handoff";
import { readHistoryKey } from "./history-key";
import type { HandoffSetting } from "./key-request";
import type { LinkingSession } from "./sessions";

export interface KeyAnswer {
  sessionId: string;
  /** The session's `keyRequest` text: it names the request on every call. */
  request: string;
  commitment: string;
  readonly keyPair: X25519KeyPair;
  readonly nonce: Bytes;
}

/** How the requester's session stands while this device waits for the reveal. */
export type RevealCheck = { kind: "waiting" } | { kind: "gone" } | { kind: "mismatch" } | { kind: "code"; code: string };

const bytesOf = (value: string): Bytes | null => {
  try {
    return fromBase64Url(value);
  } catch {
    return null;
  }
};

/** Answers the session's open request. */
export async function answerKeyRequest(
  setting: HandoffSetting,
  session: Pick<LinkingSession, "id" | "keyRequest" | "keyCommit">,
): Promise<KeyAnswer> {
  await setting.loadCore();
  const keyPair = newHandoffKeyPair();
  const nonce = newHandoffNonce();
  const { api } = setting;
  await api.withSession(() =>
    unwrap(
      api.client.post("/v1/sessions/{id}/key-answer", {
        params: { id: session.id },
        body: { answer: toBase64Url(makeAnswer(nonce, keyPair.publicKey)), request: session.keyRequest },
      }),
    ),
  );
  return { sessionId: session.id, request: session.keyRequest, commitment: session.keyCommit, keyPair, nonce };
}

/** Looks for the answered session in a sessions list: gone, still waiting, a reveal that fails the commitment, or the code. */
export async function checkReveal(answer: KeyAnswer, sessions: readonly LinkingSession[]): Promise<RevealCheck> {
  const session = sessions.find((s) => s.id === answer.sessionId);
  if (!session || session.keyRequest !== answer.request) return { kind: "gone" };
  if (session.keyReveal === "") return { kind: "waiting" };
  const requesterPublic = bytesOf(answer.request);
  const revealed = bytesOf(session.keyReveal);
  const commitment = bytesOf(answer.commitment);
  if (!requesterPublic || !revealed || !commitment || !(await revealMatches(requesterPublic, revealed, commitment))) return { kind: "mismatch" };
  const code = await handoffCode({
    requesterPublic,
    answererPublic: answer.keyPair.publicKey,
    requesterNonce: revealed,
    answererNonce: answer.nonce,
  });
  return { kind: "code", code };
}

/**
 * Seals the history key for the requester and sends it; "no-key" when this device has none (then
 * nothing is sent). Fails when the requester's key is not 32 bytes or the call fails.
 */
export async function sendHistoryKey(setting: HandoffSetting, answer: KeyAnswer, userId: string): Promise<"sent" | "no-key"> {
  const historyKey = await readHistoryKey(setting.vault);
  if (!historyKey) return "no-key";
  const requesterPublic = bytesOf(answer.request);
  if (requesterPublic?.length !== handoffKeyLength) throw new RangeError("requester key: bad length");
  const sealed = await sealReply(historyKey, answer.keyPair, requesterPublic, userId);
  answer.keyPair.privateKey.fill(0);
  const { api } = setting;
  await api.withSession(() =>
    unwrap(
      api.client.post("/v1/sessions/{id}/history-key", {
        params: { id: answer.sessionId },
        body: { sealed: toBase64Url(sealed), request: answer.request },
      }),
    ),
  );
  return "sent";
}
