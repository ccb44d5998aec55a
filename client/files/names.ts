// Display and download names: nothing of a path, no invisible or direction-changing characters,
// and always the extension that belongs to the file's real kind.
import { extensionOf, type Kind } from "./kinds";

const INVISIBLE = /[\u0000-\u001f\u007f\u200b-\u200f\u202a-\u202e\u2066-\u2069\ufeff]/g;
const MAX_STEM = 100;

export function safeName(name: string, kind: Kind): string {
  let stem = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);
  stem = stem.replace(INVISIBLE, "");
  stem = stem.replace(/^\.+/, "").trim();
  const dot = stem.lastIndexOf(".");
  if (dot >= 0) stem = stem.slice(0, dot);
  stem = cutText(stem, MAX_STEM);
  if (stem === "") stem = "file";
  return `${stem}.${extensionOf(kind)}`;
}

// Cuts to at most `max` UTF-16 units without splitting a surrogate pair.
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  const code = text.charCodeAt(max - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? max - 1 : max);
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(0)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
}
