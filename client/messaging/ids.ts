import { uuidBytes } from "../platform/bytes";
import type { Bytes } from "../platform/bytes";

export class BadUuid extends Error {
  override name = "BadUuid";
  constructor() {
    super("bad uuid");
  }
}

/** A chat's group id: the 16 bytes of its UUID. */
export function groupIdOf(chatId: string): Bytes {
  try {
    return uuidBytes(chatId);
  } catch {
    throw new BadUuid();
  }
}

/** The chat id that a group id names. */
export function chatIdOfGroup(groupId: Uint8Array): string {
  if (groupId.length !== 16) throw new BadUuid();
  const hex = Array.from(groupId, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** A message id a caller may choose: 36 characters of lower-case hexadecimal digits and "-". */
export const isChosenMessageId = (value: unknown): value is string => typeof value === "string" && /^[0-9a-f-]{36}$/.test(value);

export function newUuid(): string {
  return crypto.randomUUID();
}
