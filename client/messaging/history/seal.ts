import { asBytes, concatBytes, fromUtf8, randomBytes, utf8 } from "../../platform/bytes";
import { ivLength } from "../../platform/aead";
import { checkAttachments, checkChange, checkEmoji, checkReply } from "../content";
import type { HistoryEntry } from "../types";

const formatVersion = 1;
const entryVersion = 1;
const maxFwdName = 130;

export class ArchiveUnreadable extends Error {
  override name = "ArchiveUnreadable";
}

const additionalData = (chatId: string, messageId: string) => utf8(`corvane archive v1 ${chatId} ${messageId}`);

function historyAesKey(historyKey: Uint8Array, usage: KeyUsage): Promise<CryptoKey> {
  return crypto.subtle.importKey("raw", asBytes(historyKey), "AES-GCM", false, [usage]);
}

/** An entry sealed for the archive under the history key, bound to its chat and message ids. */
export async function sealEntry(historyKey: Uint8Array, entry: HistoryEntry): Promise<Uint8Array> {
  const short: Record<string, unknown> = {
    v: entryVersion,
    f: entry.from,
    a: entry.at,
    t: entry.text,
    x: entry.exp,
    d: entry.deleteToken,
    k: entry.files,
    r: entry.reply,
    w: entry.fwd,
    wn: entry.fwdName,
    s: entry.silent,
    fa: entry.fa,
    o: entry.op,
    n: entry.unsupported,
    em: entry.emoji,
  };
  const iv = randomBytes(ivLength);
  const sealed = await crypto.subtle.encrypt(
    { name: "AES-GCM", iv, additionalData: additionalData(entry.chatId, entry.messageId) },
    await historyAesKey(historyKey, "encrypt"),
    utf8(JSON.stringify(short)),
  );
  return concatBytes(new Uint8Array([formatVersion]), iv, new Uint8Array(sealed));
}

/** The entry of an archive blob, checked by the same rules as received content. */
export async function openEntry(historyKey: Uint8Array, chatId: string, messageId: string, blob: Uint8Array): Promise<HistoryEntry> {
  if (blob[0] !== formatVersion) throw new ArchiveUnreadable("archive: unknown format");
  return openUnder(await historyAesKey(historyKey, "decrypt"), chatId, messageId, blob);
}

/**
 * The entries of a page of one chat's blobs, opened at once under one import of the history key
 * (a page is opened as one step instead of a key import and a decryption after another); null in
 * the place of a blob that cannot be opened.
 */
export async function openEntries(
  historyKey: Uint8Array,
  chatId: string,
  blobs: readonly { messageId: string; blob: Uint8Array }[],
): Promise<(HistoryEntry | null)[]> {
  if (blobs.length === 0) return [];
  const key = await historyAesKey(historyKey, "decrypt").catch(() => null);
  if (!key) return blobs.map(() => null);
  return Promise.all(
    blobs.map(({ messageId, blob }) =>
      blob[0] === formatVersion ? openUnder(key, chatId, messageId, blob).catch(() => null) : Promise.resolve(null),
    ),
  );
}

async function openUnder(key: CryptoKey, chatId: string, messageId: string, blob: Uint8Array): Promise<HistoryEntry> {
  const bytes = asBytes(blob);
  const plain = await crypto.subtle.decrypt(
    { name: "AES-GCM", iv: bytes.subarray(1, 1 + ivLength), additionalData: additionalData(chatId, messageId) },
    key,
    bytes.subarray(1 + ivLength),
  );
  const json = JSON.parse(fromUtf8(new Uint8Array(plain))) as Record<string, unknown>;
  if (typeof json !== "object" || json === null || json["v"] !== entryVersion || typeof json["a"] !== "number") {
    throw new ArchiveUnreadable("archive: unknown format");
  }
  const entry: HistoryEntry = {
    messageId,
    chatId,
    from: typeof json["f"] === "string" ? json["f"] : "",
    at: json["a"],
    text: typeof json["t"] === "string" ? json["t"] : "",
  };
  if (typeof json["x"] === "number") entry.exp = json["x"];
  if (typeof json["d"] === "string") entry.deleteToken = json["d"];
  const files = checkAttachments(json["k"]);
  if (files?.length) entry.files = files;
  const reply = checkReply(json["r"]);
  if (reply) entry.reply = reply;
  if (json["w"] === true) {
    entry.fwd = true;
    const name = typeof json["wn"] === "string" ? json["wn"].trim() : "";
    if (name !== "" && name.length <= maxFwdName) entry.fwdName = name;
  }
  if (json["s"] === true) entry.silent = true;
  if (json["fa"] === true) entry.fa = true;
  if (json["o"] !== undefined) entry.op = checkChange(json["o"]);
  if (json["n"] === true) entry.unsupported = true;
  try {
    const emoji = checkEmoji(json["em"]);
    if (emoji?.length) entry.emoji = emoji;
  } catch {
    // a bad emoji list is dropped, the entry kept
  }
  return entry;
}
