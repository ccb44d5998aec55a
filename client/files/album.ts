// How a message's files are drawn: several photos (none view-once) as one album laid out in rows,
// everything else on its own.
import type { Attachment } from "../messaging/content";
import { isAudioKind, isImageKind, isVideoKind } from "./kinds";

const ROWS: readonly (readonly number[])[] = [[1], [2], [1, 2], [2, 2], [2, 3], [3, 3], [3, 4], [2, 3, 3], [3, 3, 3], [3, 3, 4]];

/** The number of photos in each row of an album of `count` photos (1 to 10). */
export function albumRows(count: number): readonly number[] {
  return ROWS[Math.min(Math.max(count, 1), ROWS.length) - 1]!;
}

export type MediaBlock = { kind: "album"; files: readonly Attachment[] } | { kind: "photo" | "video" | "voice" | "file"; file: Attachment };

function blockOf(file: Attachment): MediaBlock {
  if (isImageKind(file.kind)) return { kind: "photo", file };
  if (isVideoKind(file.kind)) return { kind: "video", file };
  if (isAudioKind(file.kind) && file.voice) return { kind: "voice", file };
  return { kind: "file", file };
}

/** The blocks of a message in the order of its files; its photos go first as one album when they form one. */
export function mediaBlocks(files: readonly Attachment[]): MediaBlock[] {
  const photos = files.filter((f) => isImageKind(f.kind));
  if (photos.length < 2 || photos.some((f) => f.once)) return files.map(blockOf);
  return [{ kind: "album", files: photos }, ...files.filter((f) => !isImageKind(f.kind)).map(blockOf)];
}
