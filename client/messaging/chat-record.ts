import type { PinnedPeer } from "./peers";
import { noPeer } from "./peers";
import type { Chat, ChatDevice, Person, PersonaId } from "./types";

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const integer = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? Math.trunc(value) : 0);

function person(value: unknown): Person | null {
  if (!isObject(value)) return null;
  return { id: text(value["id"]), username: text(value["username"]), badges: Array.isArray(value["badges"]) ? value["badges"] : [] };
}

function devices(value: unknown): ChatDevice[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((d) => ({ deviceId: text(d["deviceId"]), userId: text(d["userId"]) }));
}

export interface PeerPins {
  get(chatId: string): PinnedPeer | undefined;
  pin(chatId: string, peer: PinnedPeer): void;
}

/**
 * The engine's record of a chat answer read through identity `me`. The peer pinned on first sight
 * wins over whatever the service reports later.
 */
export function normaliseChat(answer: unknown, as: PersonaId, me: string, pins: PeerPins): Chat {
  const raw = isObject(answer) ? answer : {};
  const id = text(raw["id"]);
  const serviceKind = text(raw["kind"]);
  const members = Array.isArray(raw["members"]) ? raw["members"].map(person).filter((p): p is Person => p !== null) : [];
  const candidate = serviceKind === "self" ? null : (members.find((m) => m.id !== me) ?? null);

  if (id !== "") {
    if (serviceKind === "self") pins.pin(id, noPeer);
    else if (candidate && candidate.id !== "") pins.pin(id, candidate.id);
  }
  const pinned = id === "" ? undefined : pins.get(id);
  let peer: Person | null = null;
  if (pinned !== undefined && pinned !== noPeer) {
    peer = candidate && candidate.id === pinned ? candidate : { id: pinned, username: "", badges: [] };
  }
  const kind = pinned === noPeer ? "self" : pinned !== undefined ? "direct" : serviceKind || "direct";
  return {
    id,
    as,
    me,
    kind,
    epoch: integer(raw["epoch"]),
    autoDeleteSeconds: integer(raw["autoDeleteSeconds"]),
    pinned: raw["pinned"] === true,
    archived: raw["archived"] === true,
    markedUnread: raw["markedUnread"] === true,
    mutedUntil: typeof raw["mutedUntil"] === "string" ? raw["mutedUntil"] : null,
    peer,
    devices: devices(raw["devices"]),
    joinInfo: Boolean(raw["joinInfo"]),
  };
}
