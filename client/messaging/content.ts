// The plaintext of every application message: one JSON object, decoded strictly so that nothing
// malformed or oversized reaches the history or the screen. Archive entries reuse the member checks.
import {
  isAudioKind,
  isImageKind,
  isKind,
  isVideoKind,
  MAX_AUDIO_BYTES,
  MAX_FILES_PER_MESSAGE,
  MAX_FILE_BYTES_CEILING,
  MAX_VIDEO_BYTES,
  MAX_VOICE_SECONDS,
  type Kind,
} from "../files/kinds";
import { cutText, safeName } from "../files/names";

export class BadContent extends Error {
  override name = "BadContent";
}

export interface Attachment {
  fileId: string;
  key: string;
  kind: Kind;
  name: string;
  size: number;
  w?: number;
  h?: number;
  spoiler?: true;
  once?: true;
  voice?: true;
  dur?: number;
  wave?: string;
}

export interface Reply {
  id: string;
  from: string;
  text: string;
  part?: true;
}

export interface EmojiRef {
  c: string;
  p: string;
  i: string;
  k?: string;
}

export type Change =
  | { target: string; kind: "edit"; text: string; emoji?: EmojiRef[] }
  | { target: string; kind: "react"; emoji: string; on: boolean; ref?: EmojiRef }
  | { target: string; kind: "pin"; on: boolean; me?: true };

export interface ProfileKeys {
  name?: string;
  bio?: string;
  photo?: { id: string; key: string };
}

interface Common {
  v: 1;
  id: string;
  at: number;
}

export interface TextContent extends Common {
  t: "text";
  text: string;
  exp?: number;
  files?: Attachment[];
  reply?: Reply;
  fwd?: true;
  fwdName?: string;
  silent?: true;
  fa?: true;
  emoji?: EmojiRef[];
}

export interface ChangeContent extends Common {
  t: "op";
  op: Change;
  exp?: number;
}

export interface ReceiptContent extends Common {
  t: "receipt";
  upTo: number;
  /** Absent reads as "read" (read receipts are sent without it). */
  kind?: "delivered" | "read";
  msg?: string;
  chat?: string;
  profiles?: Record<string, ProfileKeys>;
}

export interface ProfileContent extends Common {
  t: "profile";
  keys: ProfileKeys;
}

// What a newer client may send that this one cannot show: kept as an entry marked unsupported.
export interface UnknownContent extends Common {
  t: "unknown";
}

export type Content = TextContent | ChangeContent | ReceiptContent | ProfileContent;
export type DecodedContent = Content | UnknownContent;

const QUICK_REACTIONS = ["👍", "❤️", "😂", "😮", "😢", "🙏"] as const;

const MAX_TEXT = 4096;
const MAX_KIND_NAME = 32;
const MAX_EMOJI_REFS = 30;
const MAX_REPLY_FROM = 64;
const REPLY_CUT = 200;
const REPLY_PART_CUT = 1024;
const MAX_FWD_NAME = 130;
const MAX_RECEIPT_PROFILES = 5000;
const MAX_SIDE = 8192;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const KEY = /^[A-Za-z0-9_-]{43}$/;
const WAVE = /^[A-Za-z0-9_-]{86}$/;
const SHORTCODE = /^[a-z0-9_]{2,32}$/;
const CHAT_ID = /^[0-9a-f-]{36}$/;

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
export const isUuid = (v: unknown): v is string => typeof v === "string" && UUID.test(v);
const isKey = (v: unknown): v is string => typeof v === "string" && KEY.test(v);

export function encodeContent(content: Content): Uint8Array {
  return new TextEncoder().encode(JSON.stringify(content));
}

export function checkAttachments(value: unknown): Attachment[] | undefined {
  if (value === undefined) return undefined;
  if (!Array.isArray(value) || value.length > MAX_FILES_PER_MESSAGE) throw new BadContent("message: bad attachments");
  return value.map(checkAttachment);
}

function checkAttachment(value: unknown): Attachment {
  const bad = () => new BadContent("message: bad attachment");
  if (!isObject(value)) throw bad();
  const { fileId, key, kind, name, size } = value;
  if (!isUuid(fileId) || !isKey(key) || !isKind(kind) || typeof name !== "string") throw bad();
  if (!isNumber(size) || !Number.isInteger(size) || size < 1 || size > MAX_FILE_BYTES_CEILING) throw bad();
  if (isVideoKind(kind) && size > MAX_VIDEO_BYTES) throw bad();
  if (isAudioKind(kind) && size > MAX_AUDIO_BYTES) throw bad();

  const out: Attachment = { fileId, key, kind, name: safeName(name, kind), size };
  const side = (v: unknown) => isNumber(v) && v > 0 && v <= MAX_SIDE;
  if (side(value.w) && side(value.h)) {
    out.w = value.w as number;
    out.h = value.h as number;
  }
  if (isImageKind(kind)) {
    if (value.spoiler === true) out.spoiler = true;
    if (value.once === true) out.once = true;
  }
  const { dur, wave } = value;
  if (
    isAudioKind(kind) &&
    value.voice === true &&
    isNumber(dur) &&
    dur > 0 &&
    dur <= MAX_VOICE_SECONDS &&
    typeof wave === "string" &&
    WAVE.test(wave)
  ) {
    out.voice = true;
    out.dur = Math.round(dur * 10) / 10;
    out.wave = wave;
  }
  return out;
}

export function checkReply(value: unknown): Reply | undefined {
  if (value === undefined) return undefined;
  if (!isObject(value)) throw new BadContent("message: bad reply");
  const { id, from, text } = value;
  if (!isUuid(id) || typeof from !== "string" || from.length > MAX_REPLY_FROM || typeof text !== "string") {
    throw new BadContent("message: bad reply");
  }
  const part = value.part === true;
  const reply: Reply = { id, from, text: cutText(text, part ? REPLY_PART_CUT : REPLY_CUT) };
  if (part) reply.part = true;
  return reply;
}

function checkEmojiRef(value: unknown): EmojiRef {
  const bad = () => new BadContent("message: bad emoji");
  if (!isObject(value)) throw bad();
  const { c, p, i, k } = value;
  if (typeof c !== "string" || !SHORTCODE.test(c) || !isUuid(p) || !isUuid(i)) throw bad();
  if (k !== undefined && !isKey(k)) throw bad();
  return k === undefined ? { c, p, i } : { c, p, i, k };
}

export function checkEmoji(value: unknown): EmojiRef[] | undefined {
  if (value === undefined) return undefined;
  if (!Array.isArray(value) || value.length > MAX_EMOJI_REFS) throw new BadContent("message: bad emoji");
  return value.map(checkEmojiRef);
}

export function checkChange(value: unknown): Change {
  const bad = () => new BadContent("message: bad change");
  if (!isObject(value) || !isUuid(value.target)) throw bad();
  const { target } = value;
  switch (value.kind) {
    case "edit": {
      const { text } = value;
      if (typeof text !== "string" || text.length < 1 || text.length > MAX_TEXT) throw bad();
      const emoji = checkEmoji(value.emoji);
      return emoji?.length ? { target, kind: "edit", text, emoji } : { target, kind: "edit", text };
    }
    case "react": {
      const { on, emoji } = value;
      if (typeof on !== "boolean" || typeof emoji !== "string") throw bad();
      if ((QUICK_REACTIONS as readonly string[]).includes(emoji)) return { target, kind: "react", emoji, on };
      const shortcode = /^:([a-z0-9_]{2,32}):$/.exec(emoji);
      if (!shortcode) throw new BadContent("message: bad emoji");
      const ref = checkEmojiRef(value.ref);
      if (ref.c !== shortcode[1]) throw new BadContent("message: bad emoji");
      return { target, kind: "react", emoji, on, ref };
    }
    case "pin": {
      if (typeof value.on !== "boolean") throw bad();
      return value.me === true ? { target, kind: "pin", on: value.on, me: true } : { target, kind: "pin", on: value.on };
    }
    default:
      throw bad();
  }
}

// Invalid members are dropped rather than refused: keys are an optimisation, never required.
export function checkProfileKeys(value: unknown): ProfileKeys | undefined {
  if (!isObject(value)) return undefined;
  const keys: ProfileKeys = {};
  if (isKey(value.name)) keys.name = value.name;
  if (isKey(value.bio)) keys.bio = value.bio;
  const { photo } = value;
  if (isObject(photo) && isUuid(photo.id) && isKey(photo.key)) keys.photo = { id: photo.id, key: photo.key };
  return keys;
}

function decodeText(json: Json, common: Common): TextContent {
  const text = json.text as string;
  const files = checkAttachments(json.files);
  if (text === "" && !files?.length) throw new BadContent("message: empty");
  const reply = checkReply(json.reply);
  const emoji = checkEmoji(json.emoji);
  const out: TextContent = { ...common, t: "text", text };
  if (isNumber(json.exp)) out.exp = json.exp;
  if (files?.length) out.files = files;
  if (reply) out.reply = reply;
  if (json.fwd === true) {
    out.fwd = true;
    const name = typeof json.fwdName === "string" ? json.fwdName.trim() : "";
    if (name !== "" && name.length <= MAX_FWD_NAME) out.fwdName = name;
  }
  if (json.silent === true) out.silent = true;
  if (json.fa === true) out.fa = true;
  if (emoji?.length) out.emoji = emoji;
  return out;
}

function decodeReceipt(json: Json, common: Common): ReceiptContent {
  const out: ReceiptContent = {
    ...common,
    t: "receipt",
    upTo: json.upTo as number,
    kind: json.kind === "delivered" ? "delivered" : "read",
  };
  if (isUuid(json.msg)) out.msg = json.msg;
  if (typeof json.chat === "string" && CHAT_ID.test(json.chat)) out.chat = json.chat;
  if (isObject(json.profiles)) {
    const profiles: Record<string, ProfileKeys> = {};
    for (const [userId, value] of Object.entries(json.profiles).slice(0, MAX_RECEIPT_PROFILES)) {
      const keys = isUuid(userId) ? checkProfileKeys(value) : undefined;
      if (keys && Object.keys(keys).length > 0) profiles[userId] = keys;
    }
    out.profiles = profiles;
  }
  return out;
}

export function decodeContent(bytes: Uint8Array, expectedMessageId: string): DecodedContent {
  let json: unknown;
  try {
    json = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  } catch {
    throw new BadContent("message: unknown or mismatched content");
  }
  if (!isObject(json) || json.v !== 1 || json.id !== expectedMessageId || !isNumber(json.at)) {
    throw new BadContent("message: unknown or mismatched content");
  }
  const common: Common = { v: 1, id: expectedMessageId, at: json.at };
  const { t } = json;
  if (t === "text" && typeof json.text === "string" && json.text.length <= MAX_TEXT && (json.exp === undefined || isNumber(json.exp))) {
    return decodeText(json, common);
  }
  if (t === "receipt" && isNumber(json.upTo)) return decodeReceipt(json, common);
  if (t === "op") {
    const out: ChangeContent = { ...common, t: "op", op: checkChange(json.op) };
    if (isNumber(json.exp)) out.exp = json.exp;
    return out;
  }
  if (t === "profile") {
    const keys = checkProfileKeys(json.keys);
    if (!keys) throw new BadContent("message: bad profile keys");
    return { ...common, t: "profile", keys };
  }
  if (typeof t === "string" && t.length <= MAX_KIND_NAME) return { ...common, t: "unknown" };
  throw new BadContent("message: unknown content");
}

const SPARKLES = "✨";

/** The characters of a ":f3_…:" shortcode's code points (given without its frame), "✨" when they are not valid. */
export function emojiFromShortcode(hex: string): string {
  const parts = hex.split("_");
  if (parts.some((p) => !/^[0-9a-fA-F]{1,6}$/.test(p))) return SPARKLES;
  const points = parts.map((p) => parseInt(p, 16));
  if (points.some((cp) => cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) return SPARKLES;
  return String.fromCodePoint(...points);
}

// The plain one-line form of a text for notifications and chat-list rows.
export function previewText(text: string): string {
  return text
    .replace(/\|\|[^\n]+?\|\|/g, "(spoiler)")
    .replace(/`([^`\n]+)`/g, "$1")
    .replace(/\*\*([^\n]+?)\*\*/g, "$1")
    .replace(/__([^\n]+?)__/g, "$1")
    .replace(/~~([^\n]+?)~~/g, "$1")
    .replace(/\*([^*\n]+)\*/g, "$1")
    .replace(/^>[ ]?/gm, "")
    .replace(/:f3_([^:\s]*):/g, (_, hex: string) => emojiFromShortcode(hex))
    .replace(/:ssg?_[A-Za-z0-9]+_[A-Za-z]+:/g, SPARKLES)
    .replace(/\s+/g, " ")
    .trim();
}
