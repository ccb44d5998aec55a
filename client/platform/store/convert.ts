// The vault's first layout (one sealed entry "data" holding the whole record as JSON, each device
// state whole) turned into the entries of today's, so that an existing vault is converted once.
import { Device } from "@nalvek/core-loader/core";
import type { Part } from "@nalvek/core-loader/core";
import { fromBase64, utf8 } from "../bytes";
import { devicePartKey, keyedKey, partKey, recordKey } from "./layout";
import type { KeyedName, Who } from "./layout";
import { queuePosition } from "./record";

type JsonObject = Record<string, unknown>;

/** An entry before sealing: its key and its plaintext (JSON text, or a part's bytes). */
export type PlainEntry = [key: string, plain: Uint8Array];

/** The additional data of "data" in the first layout. */
export const firstLayoutLabel = (userId: string) => utf8(`corvane vault v1 contents ${userId}`);

const object = (value: unknown): JsonObject => (typeof value === "object" && value !== null && !Array.isArray(value) ? (value as JsonObject) : {});
const json = (value: unknown) => utf8(JSON.stringify(value));

/** Every part of a whole device state, through the device core. */
export function splitState(state: Uint8Array): Part[] {
  const device = Device.restore(state);
  try {
    return device.exportParts();
  } finally {
    device.free();
  }
}

export function partEntryKey(who: Who, part: Part): string {
  return part.kind === "device" ? devicePartKey(who) : partKey(who, part.kind, part.id);
}

/** The entries of today's layout that hold the same record, every identity and device state included. */
export function convertFirstLayout(stored: unknown, split: (state: Uint8Array) => Part[] = splitState): PlainEntry[] {
  const record = object(stored);
  const entries: PlainEntry[] = [];
  const keyed = (who: Who, name: KeyedName, members: JsonObject) => {
    for (const [key, value] of Object.entries(members)) entries.push([keyedKey(who, name, key), json(value)]);
  };
  const identity = (who: Who, member: JsonObject, accountMembers: JsonObject) => {
    const pending = Array.isArray(member["pa"]) ? (member["pa"] as unknown[]) : [];
    const small = {
      d: typeof member["d"] === "string" ? member["d"] : null,
      l: member["l"] === true,
      q: typeof member["q"] === "number" ? member["q"] : 0,
      aq: pending.length,
      sf: object(member["sf"]),
      dr: object(member["dr"]),
      ...accountMembers,
    };
    entries.push([recordKey(who), json(small)]);
    if (typeof member["s"] === "string") {
      for (const part of split(fromBase64(member["s"]))) entries.push([partEntryKey(who, part), part.part!]);
    }
    keyed(who, "marks", object(member["m"]));
    keyed(who, "profileKeys", object(member["p"]));
    keyed(who, "profileShared", object(member["ps"]));
    pending.forEach((entry, position) => entries.push([keyedKey(who, "pendingArchive", queuePosition(position)), json(entry)]));
  };

  identity(null, record, {
    h: typeof record["h"] === "string" ? record["h"] : null,
    pf: object(record["pf"]),
    mp: object(record["mp"]),
  });
  keyed(null, "peerNames", object(record["pn"]));
  keyed(null, "chatPeers", object(record["cp"]));
  for (const [personaId, persona] of Object.entries(object(record["an"]))) identity(personaId, object(persona), {});
  return entries;
}
