import type { ChangeContent, DecodedContent, TextContent } from "./content";
import type { HistoryEntry } from "./types";

/** The history entry of a received or sent text, change or unknown kind. */
export function entryOf(content: TextContent | ChangeContent | Extract<DecodedContent, { t: "unknown" }>, chatId: string, from: string): HistoryEntry {
  const entry: HistoryEntry = { messageId: content.id, chatId, from, at: content.at, text: "" };
  if (content.t === "unknown") {
    entry.unsupported = true;
    return entry;
  }
  if (content.exp !== undefined) entry.exp = content.exp;
  if (content.t === "op") {
    entry.op = content.op;
    return entry;
  }
  entry.text = content.text;
  if (content.files) entry.files = content.files;
  if (content.reply) entry.reply = content.reply;
  if (content.fwd) entry.fwd = true;
  if (content.fwdName !== undefined) entry.fwdName = content.fwdName;
  if (content.silent) entry.silent = true;
  if (content.fa) entry.fa = true;
  if (content.emoji) entry.emoji = content.emoji;
  return entry;
}

/** The content that carries a text entry. */
export function textContentOf(entry: HistoryEntry): TextContent {
  const content: TextContent = { v: 1, id: entry.messageId, t: "text", text: entry.text, at: entry.at };
  if (entry.exp !== undefined) content.exp = entry.exp;
  if (entry.files) content.files = entry.files;
  if (entry.reply) content.reply = entry.reply;
  if (entry.fwd) content.fwd = true;
  if (entry.fwdName !== undefined) content.fwdName = entry.fwdName;
  if (entry.silent) content.silent = true;
  if (entry.fa) content.fa = true;
  if (entry.emoji) content.emoji = entry.emoji;
  return content;
}
