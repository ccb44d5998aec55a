import { describe, expect, it } from "vitest";
import type { Attachment } from "../messaging/content";
import type { Kind } from "./kinds";
import { albumRows, mediaBlocks } from "./album";

const file = (kind: Kind, extra: Partial<Attachment> = {}): Attachment => ({
  fileId: `f-${Math.random()}`,
  key: "k",
  kind,
  name: "x",
  size: 1,
  ...extra,
});

describe("album rows", () => {
  it.each([
    [1, [1]],
    [2, [2]],
    [3, [1, 2]],
    [4, [2, 2]],
    [5, [2, 3]],
    [6, [3, 3]],
    [7, [3, 4]],
    [8, [2, 3, 3]],
    [9, [3, 3, 3]],
    [10, [3, 3, 4]],
  ])("%d photos are laid out as %j", (count, rows) => {
    expect(albumRows(count)).toEqual(rows);
    expect(rows.reduce((a, b) => a + b)).toBe(count);
  });
});

describe("media blocks", () => {
  const kinds = (files: Attachment[]) => mediaBlocks(files).map((b) => (b.kind === "album" ? `album ${b.files.length}` : b.kind));

  it.each<[string, Attachment[], string[]]>([
    ["one photo", [file("image/jpeg")], ["photo"]],
    ["seven photos", Array.from({ length: 7 }, () => file("image/png")), ["album 7"]],
    ["two photos, one view-once", [file("image/jpeg"), file("image/jpeg", { once: true })], ["photo", "photo"]],
    ["photos first, then the rest", [file("application/pdf"), file("image/jpeg"), file("image/webp")], ["album 2", "file"]],
    [
      "a voice note, audio that is not one, a video",
      [file("audio/webm", { voice: true }), file("audio/mp4"), file("video/mp4")],
      ["voice", "file", "video"],
    ],
  ])("%s", (_, files, expected) => {
    expect(kinds(files)).toEqual(expected);
  });
});
