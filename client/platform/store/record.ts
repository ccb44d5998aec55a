import { fromBase64, toBase64 } from "../bytes";
import { Keyed } from "./keyed";
import type { KeyedName } from "./layout";

type JsonObject = Record<string, unknown>;

/** The per-identity part of the vault record (the account's, or one anonymous profile's). */
export interface IdentityRecord {
  deviceId: string | null;
  lastResortUploaded: boolean;
  inboxSeq: number;
  /** The queue position the next entry of `pendingArchive` takes. */
  archiveNext: number;
  safety: JsonObject;
  drafts: JsonObject;
  /** Chat id → read marks. */
  marks: Keyed;
  /** User id → that person's profile keys. */
  profileKeys: Keyed;
  /** Chat id → fingerprint of the profile keys last sent there. */
  profileShared: Keyed;
  /** Queue position (16 digits) → a history entry not yet uploaded. */
  pendingArchive: Keyed;
  /** Message id → a send that left (or was about to) with no answer recorded yet. */
  pendingSends: Keyed;
}

/** The decrypted vault record of the account. */
export interface VaultRecord extends IdentityRecord {
  historyKey: Uint8Array | null;
  prefs: JsonObject;
  myPins: JsonObject;
  /** User id → the last decrypted profile name. */
  peerNames: Keyed;
  /** Chat id → the chat's peer (null: none); empty until first written. */
  chatPeers: Keyed;
}

export const identityKeyed = ["marks", "profileKeys", "profileShared", "pendingArchive", "pendingSends"] as const satisfies readonly KeyedName[];
export const accountKeyed = [...identityKeyed, "peerNames", "chatPeers"] as const satisfies readonly KeyedName[];

/** The keyed members of a record read from the vault, each over its saved entries. */
export type KeyedOf = (name: KeyedName) => Keyed;

const detached: KeyedOf = () => new Keyed();

export function emptyRecord(historyKey: Uint8Array | null = null): VaultRecord {
  return decodeRecord({ h: historyKey === null ? null : toBase64(historyKey) }, detached);
}

const object = (value: unknown): JsonObject => (typeof value === "object" && value !== null && !Array.isArray(value) ? (value as JsonObject) : {});
const count = (value: unknown): number => (typeof value === "number" ? value : 0);

/** Reads an identity's stored members (short names); every missing member takes its default. */
export function decodeIdentity(stored: unknown, keyed: KeyedOf): IdentityRecord {
  const json = object(stored);
  return {
    deviceId: typeof json["d"] === "string" ? json["d"] : null,
    lastResortUploaded: json["l"] === true,
    inboxSeq: count(json["q"]),
    archiveNext: count(json["aq"]),
    safety: object(json["sf"]),
    drafts: object(json["dr"]),
    marks: keyed("marks"),
    profileKeys: keyed("profileKeys"),
    profileShared: keyed("profileShared"),
    pendingArchive: keyed("pendingArchive"),
    pendingSends: keyed("pendingSends"),
  };
}

export function encodeIdentity(record: IdentityRecord): JsonObject {
  return {
    d: record.deviceId,
    l: record.lastResortUploaded,
    q: record.inboxSeq,
    aq: record.archiveNext,
    sf: record.safety,
    dr: record.drafts,
  };
}

/** Reads the account's stored members; every missing member takes its default. */
export function decodeRecord(stored: unknown, keyed: KeyedOf): VaultRecord {
  const json = object(stored);
  return {
    ...decodeIdentity(json, keyed),
    historyKey: typeof json["h"] === "string" ? fromBase64(json["h"]) : null,
    prefs: object(json["pf"]),
    myPins: object(json["mp"]),
    peerNames: keyed("peerNames"),
    chatPeers: keyed("chatPeers"),
  };
}

export function encodeRecord(record: VaultRecord): JsonObject {
  return {
    ...encodeIdentity(record),
    h: record.historyKey === null ? null : toBase64(record.historyKey),
    pf: record.prefs,
    mp: record.myPins,
  };
}

/** The 16-digit key of a queue position, so that keys sort in queue order. */
export const queuePosition = (position: number): string => String(position).padStart(16, "0");
