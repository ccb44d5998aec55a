import { describe, expect, it } from "vitest";
import { NotAllowed } from "./errors";
import { ascii, box, concat, fullBox, ftyp, jpeg, mp4, png, riffChunk, track, vp8x, webp } from "./fixtures";
import { kindsMatch } from "./kinds";
import { safeName, sizeText } from "./names";
import { detectKind, dimensionsAllowed, imageSize } from "./sniff";
import { prepareStickerBytes, STICKER_REFUSED } from "./sticker";
import { cleanVideo, VIDEO_HAS_LOCATION, VIDEO_UNREADABLE } from "./video";

const cleaned = async (input: Uint8Array) => new Uint8Array(await (await cleanVideo(new Blob([input as Uint8Array<ArrayBuffer>]))).arrayBuffer());

const refusal = async (run: () => unknown) => {
  try {
    await run();
  } catch (error) {
    expect(error).toBeInstanceOf(NotAllowed);
    return (error as Error).message;
  }
  return "accepted";
};


describe("detectKind", () => {
  it.each([
    ["jpeg", jpeg(1, 1), "image/jpeg"],
    ["png", png(1, 1), "image/png"],
    ["webp", webp(vp8x(0, 1, 1)), "image/webp"],
    ["mp4 isom", ftyp("isom"), "video/mp4"],
    ["m4a", ftyp("M4A "), "video/mp4"],
    ["quicktime", ftyp("qt  "), "video/quicktime"],
    ["unknown brand", ftyp("heic"), undefined],
    ["webm", concat(Uint8Array.of(0x1a, 0x45, 0xdf, 0xa3), ascii("\x42\x82\x84webm")), "video/webm"],
    ["matroska", concat(Uint8Array.of(0x1a, 0x45, 0xdf, 0xa3), ascii("\x42\x82\x88matroska")), undefined],
    ["pdf", ascii("%PDF-1.7"), "application/pdf"],
    ["zip", Uint8Array.of(0x50, 0x4b, 0x03, 0x04), "application/zip"],
    ["empty zip", Uint8Array.of(0x50, 0x4b, 0x05, 0x06), "application/zip"],
    ["truncated png", Uint8Array.of(0x89, 0x50, 0x4e), undefined],
    ["gif", ascii("GIF89a"), undefined],
    ["empty", new Uint8Array(0), undefined],
  ])("%s", (_name, bytes, kind) => {
    expect(detectKind(bytes)).toBe(kind);
  });
});

describe("imageSize and dimensionsAllowed", () => {
  const vp8 = riffChunk("VP8 ", concat(new Uint8Array(6), Uint8Array.of(0x80, 0xc7, 0x40, 0x06)));
  const vp8lBits = (w: number, h: number) => (w - 1) | ((h - 1) << 14);
  const vp8l = (w: number, h: number) => {
    const v = vp8lBits(w, h);
    return riffChunk("VP8L", Uint8Array.of(0x2f, v & 255, (v >>> 8) & 255, (v >>> 16) & 255, v >>> 24));
  };
  it.each([
    ["png", png(5000, 3000), "image/png", { w: 5000, h: 3000 }],
    ["jpeg after a DHT segment", jpeg(640, 480), "image/jpeg", { w: 640, h: 480 }],
    ["webp VP8X", webp(vp8x(0, 300, 200)), "image/webp", { w: 300, h: 200 }],
    ["webp VP8 (14-bit masked)", webp(vp8), "image/webp", { w: 0xc780 & 0x3fff, h: 0x0640 & 0x3fff }],
    ["webp VP8L", webp(vp8l(1024, 77)), "image/webp", { w: 1024, h: 77 }],
    ["webp unknown chunk", webp(riffChunk("ALPH", new Uint8Array(20))), "image/webp", undefined],
    ["truncated png", png(5, 5).subarray(0, 20), "image/png", undefined],
    ["jpeg without frame", Uint8Array.of(0xff, 0xd8, 0xff, 0xd9), "image/jpeg", undefined],
  ])("%s", (_name, bytes, kind, size) => {
    expect(imageSize(bytes, kind as "image/png")).toEqual(size);
  });

  it.each([
    [{ w: 8192, h: 4882 }, true],
    [{ w: 8192, h: 4883 }, false],
    [{ w: 9000, h: 100 }, false],
    [{ w: 0, h: 10 }, false],
  ])("%j allowed: %s", (size, allowed) => {
    expect(dimensionsAllowed(size)).toBe(allowed);
  });
});

describe("names and sizes", () => {
  it.each([
    [".hidden.tar.gz", "application/zip", "hidden.tar.zip"],
    ["....", "application/zip", "file.zip"],
    ["C:\\Users\\me/docs\\report\u202Egpj.exe.pdf", "application/pdf", "reportgpj.exe.pdf"],
    ["  \u200Bnote\u0007.txt ", "application/pdf", "note.pdf"],
    ["x".repeat(150) + ".png", "image/png", "x".repeat(100) + ".png"],
    ["clip.MOV", "video/quicktime", "clip.mov"],
  ])("safeName(%j)", (name, kind, expected) => {
    expect(safeName(name, kind as "application/zip")).toBe(expected);
  });

  it.each([
    [0, "0 B"], [1023, "1023 B"], [1024, "1 KB"], [1_048_575, "1024 KB"], [1_048_576, "1.0 MB"],
    [209_715_200, "200.0 MB"], [268_435_456, "256.0 MB"], [4 * 1024 ** 3, "4.0 GB"],
  ])("sizeText(%d)", (bytes, expected) => {
    expect(sizeText(bytes)).toBe(expected);
  });

  it("accepts voice-note containers for the audio kinds only", () => {
    expect(kindsMatch("video/webm", "audio/webm")).toBe(true);
    expect(kindsMatch("video/mp4", "audio/mp4")).toBe(true);
    expect(kindsMatch("video/mp4", "audio/webm")).toBe(false);
    expect(kindsMatch("image/png", "image/jpeg")).toBe(false);
  });
});

describe("cleanVideo", () => {
  it("turns metadata boxes into free boxes of the same size and keeps everything else", async () => {
    const udta = box("udta", ascii("©nam my holiday"));
    const input = concat(ftyp(), box("uuid", ascii("vendor-data")), box("moov", udta, track("vide", "avc1")),
      box("mdat", ascii("media")));
    const out = await cleaned(input);
    expect(out.length).toBe(input.length);
    const text = new TextDecoder("latin1").decode(out);
    expect(text).not.toContain("holiday");
    expect(text).not.toContain("vendor-data");
    expect(text).not.toContain("udta");
    expect(text.match(/free/g)).toHaveLength(2);
    expect(text).toContain("avc1");
    expect(text).toContain("media");
  });

  it.each([
    ["a GPS sample entry", mp4(track("vide", "avc1"), track("meta", "gps "))],
    ["a GoPro metadata entry", mp4(track("meta", "gpmd"))],
    ["a camera-motion handler", mp4(track("camm", "xyz1"))],
  ])("refuses %s", async (_name, input) => {
    expect(await refusal(() => cleaned(input))).toBe(VIDEO_HAS_LOCATION);
  });

  const nested = (depth: number): Uint8Array => (depth === 0 ? box("stbl") : box("trak", nested(depth - 1)));
  it.each([
    ["no moov", concat(ftyp(), box("mdat"))],
    ["two moov boxes", concat(ftyp(), box("moov"), box("moov"))],
    ["a box running past the end", concat(ftyp(), box("moov")).subarray(0, 30)],
    ["a box shorter than its header", concat(ftyp(), Uint8Array.of(0, 0, 0, 4), ascii("moov"))],
    ["nesting deeper than 8", concat(ftyp(), box("moov", nested(9)))],
  ])("cannot read %s", async (_name, input) => {
    expect(await refusal(() => cleaned(input))).toBe(VIDEO_UNREADABLE);
  });

  it("reads 64-bit and to-the-end box sizes", async () => {
    const large = concat(Uint8Array.of(0, 0, 0, 1), ascii("skip"), Uint8Array.of(0, 0, 0, 0, 0, 0, 0, 20), new Uint8Array(4));
    const toEnd = concat(Uint8Array.of(0, 0, 0, 0), ascii("mdat"), ascii("rest of file"));
    const input = concat(ftyp(), large, box("moov", box("meta", ascii("x"))), toEnd);
    expect((await cleaned(input)).length).toBe(input.length);
  });

  it("leaves full boxes it does not know untouched", async () => {
    const input = mp4(fullBox("mvhd", new Uint8Array(8)), track("soun", "mp4a"));
    expect(await cleaned(input)).toEqual(input);
  });
});

describe("prepareStickerBytes", () => {
  it("drops EXIF and XMP chunks, clears their flags and rewrites the RIFF length", () => {
    const input = webp(vp8x(0b0001_1110, 64, 32), riffChunk("ANIM", new Uint8Array(6)),
      riffChunk("EXIF", ascii("camera")), riffChunk("ANMF", new Uint8Array(17)), riffChunk("XMP ", ascii("<x/>")));
    const out = prepareStickerBytes(input);
    expect(out).toMatchObject({ kind: "image/webp", name: "gif.webp", w: 64, h: 32 });
    const expected = webp(vp8x(0b0001_0010, 64, 32), riffChunk("ANIM", new Uint8Array(6)), riffChunk("ANMF", new Uint8Array(17)));
    expect(out.data).toEqual(expected);
    expect(out.size).toBe(expected.length);
  });

  it.each([
    ["a PNG", png(10, 10)],
    ["over 6 MiB", concat(webp(vp8x(0, 10, 10)), new Uint8Array(6_291_456))],
    ["too wide", webp(vp8x(0, 9000, 10))],
    ["a chunk past the end", webp(vp8x(0, 10, 10), riffChunk("ANMF", new Uint8Array(40))).subarray(0, 50)],
  ])("refuses %s", async (_name, input) => {
    expect(await refusal(() => prepareStickerBytes(input))).toBe(STICKER_REFUSED);
  });
});
