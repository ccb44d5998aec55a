import { createHash, randomInt } from "node:crypto";
import type { CodeChannel, Codes } from "../store/codes.ts";
import { badRequest } from "../http/errors.ts";

/** A one-time code works for ten minutes and five tries. */
export const CODE_MS = 600_000;
export const CODE_TRIES = 5;

export function newCode(): string {
  return String(randomInt(0, 1_000_000)).padStart(6, "0");
}

/** Codes are kept as hashes bound to their flow. */
export function codeHash(flowHash: string, code: string): string {
  return createHash("sha256").update(`${flowHash}:${code}`, "utf8").digest("hex");
}

/**
 * Checks the flow's newest code and spends it when right. A wrong one costs a try; the last
 * wrong try ends the code. Answers the way the code came ("email" or "app").
 */
export function useCode(codes: Codes, flowHash: string, code: string, now: number): CodeChannel {
  const live = codes.live(flowHash, now);
  if (!live) throw badRequest("code_expired", "This code has expired. Ask for a new one.");
  if (live.code_hash === codeHash(flowHash, code)) {
    codes.remove(flowHash);
    return live.channel;
  }
  const left = codes.spendTry(flowHash);
  if (left === 0) {
    codes.remove(flowHash);
    throw badRequest("invalid_code", "That code is not correct, and it no longer works. Ask for a new one.", { remaining: 0 });
  }
  throw badRequest("invalid_code", "That code is not correct.", { remaining: left });
}

/** Makes the flow's new code, which replaces any earlier one; answers it for sending. */
export function issueCode(codes: Codes, flowHash: string, channel: CodeChannel, now: number): string {
  const code = newCode();
  codes.put(flowHash, channel, codeHash(flowHash, code), CODE_TRIES, now + CODE_MS);
  return code;
}
