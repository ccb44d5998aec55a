import { fromBase64, toBase64 } from "../bytes";

type JsonObject = Record<string, unknown>;

/** The per-identity part of the vault record (the account's, or one anonymous profile's). */
export interface IdentityRecord {
  deviceId: string | null;
  deviceState: Uint8Array | null;
  lastResortUploaded: boolean;
  inboxSeq: number;
  marks: JsonObject;
  profileKeys: JsonObject;
  profileShared: JsonObject;
  safety: JsonObject;
  drafts: JsonObject;
  pendingArchive: unknown[];
}

/** The decrypted vault record. */
export interface VaultRecord extends IdentityRecord {
  historyKey: Uint8Array | null;
  prefs: JsonObject;
  peerNames: JsonObject;
  myPins: JsonObject;
  /** Absent until first written. */
  chatPeers?: JsonObject;
  personas: Record<string, IdentityRecord>;
}

export function emptyIdentity(): IdentityRecord {
  return {
    deviceId: null,
    deviceState: null,
    lastResortUploaded: false,
    inboxSeq: 0,
    marks: {},
    profileKeys: {},
    profileShared: {},
    safety: {},
    drafts: {},
    pendingArchive: [],
  };
}

export function emptyRecord(historyKey: Uint8Array | null = null): VaultRecord {
  return { ...emptyIdentity(), historyKey, prefs: {}, peerNames: {}, myPins: {}, personas: {} };
}

const object = (value: unknown): JsonObject =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as JsonObject) : {};
const bytes = (value: unknown): Uint8Array | null => (typeof value === "string" ? fromBase64(value) : null);
const bytesOut = (value: Uint8Array | null): string | null => (value === null ? null : toBase64(value));

/** How device states turn into stored members and back; by default standard base64 like all bytes. */
export type StateIn = (stored: unknown) => Uint8Array | null;
export type StateOut = (state: Uint8Array | null) => unknown;

function decodeIdentity(stored: JsonObject, stateIn: StateIn): IdentityRecord {
  return {
    deviceId: typeof stored["d"] === "string" ? stored["d"] : null,
    deviceState: stateIn(stored["s"]),
    lastResortUploaded: stored["l"] === true,
    inboxSeq: typeof stored["q"] === "number" ? stored["q"] : 0,
    marks: object(stored["m"]),
    profileKeys: object(stored["p"]),
    profileShared: object(stored["ps"]),
    safety: object(stored["sf"]),
    drafts: object(stored["dr"]),
    pendingArchive: Array.isArray(stored["pa"]) ? (stored["pa"] as unknown[]) : [],
  };
}

function encodeIdentity(record: IdentityRecord, stateOut: StateOut): JsonObject {
  return {
    d: record.deviceId,
    s: stateOut(record.deviceState),
    l: record.lastResortUploaded,
    q: record.inboxSeq,
    m: record.marks,
    p: record.profileKeys,
    ps: record.profileShared,
    sf: record.safety,
    dr: record.drafts,
    pa: record.pendingArchive,
  };
}

/** Reads the stored JSON with short member names; every missing member takes its default. */
export function decodeRecord(stored: unknown, stateIn: StateIn = bytes): VaultRecord {
  const json = object(stored);
  const personas: Record<string, IdentityRecord> = {};
  for (const [id, persona] of Object.entries(object(json["an"]))) personas[id] = decodeIdentity(object(persona), stateIn);
  const record: VaultRecord = {
    ...decodeIdentity(json, stateIn),
    historyKey: bytes(json["h"]),
    prefs: object(json["pf"]),
    peerNames: object(json["pn"]),
    myPins: object(json["mp"]),
    personas,
  };
  if (json["cp"] !== undefined) record.chatPeers = object(json["cp"]);
  return record;
}

export function encodeRecord(record: VaultRecord, stateOut: StateOut = bytesOut): JsonObject {
  const personas: JsonObject = {};
  for (const [id, persona] of Object.entries(record.personas)) personas[id] = encodeIdentity(persona, stateOut);
  const json: JsonObject = {
    ...encodeIdentity(record, stateOut),
    h: bytesOut(record.historyKey),
    pf: record.prefs,
    pn: record.peerNames,
    mp: record.myPins,
    an: personas,
  };
  if (record.chatPeers !== undefined) json["cp"] = record.chatPeers;
  return json;
}

/** Just the per-identity members of a record. */
export function identityPart(record: IdentityRecord): IdentityRecord {
  const { deviceId, deviceState, lastResortUploaded, inboxSeq, marks, profileKeys, profileShared, safety, drafts, pendingArchive } = record;
  return { deviceId, deviceState, lastResortUploaded, inboxSeq, marks, profileKeys, profileShared, safety, drafts, pendingArchive };
}
