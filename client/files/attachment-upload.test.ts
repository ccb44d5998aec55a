import { describe, expect, it } from "vitest";
import { describeAttachment } from "./attachment-upload";
import type { PreparedAttachment } from "./prepare";

const base = (extra: Partial<PreparedAttachment>): PreparedAttachment => ({ kind: "image/jpeg", name: "photo.jpg", data: new Blob(["x"]), size: 1, ...extra });
const key = "k".repeat(43);
const fileId = "11111111-2222-4333-8444-555555555555";

describe("the attachment a message carries", () => {
  it.each([
    ["a photo with both sides, spoiler and view-once", base({ w: 640, h: 480 }), { spoiler: true, once: true }, { w: 640, h: 480, spoiler: true, once: true }],
    ["a photo with one side only", base({ w: 640 }), {}, {}],
    ["a PDF, where the photo choices do not apply", base({ kind: "application/pdf", name: "a.pdf" }), { spoiler: true, once: true }, {}],
    ["a voice note", base({ kind: "audio/webm", name: "voice.weba", voice: true, dur: 12, wave: "w".repeat(86) }), { spoiler: true }, { voice: true, dur: 12, wave: "w".repeat(86) }],
  ] as const)("%s", (_case, prepared, choices, extra) => {
    expect(describeAttachment(prepared, fileId, key, choices)).toEqual({ fileId, key, kind: prepared.kind, name: prepared.name, size: 1, ...extra });
  });
});
