import { createHash, randomBytes, randomUUID } from "node:crypto";

/** A bearer secret handed to a client once; only its hash is stored. */
export function newToken(): string {
  return randomBytes(32).toString("base64url");
}

export function tokenHash(token: string): string {
  return createHash("sha256").update(token, "utf8").digest("hex");
}

export const newId = (): string => randomUUID();
