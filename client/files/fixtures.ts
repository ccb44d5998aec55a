// Small real-format files built byte by byte for the media-rule tests.

import { concatBytes } from "../platform/bytes";

export const concat = concatBytes;

export const ascii = (text: string): Uint8Array => Uint8Array.from(text, (c) => c.charCodeAt(0));

const u32be = (n: number) => Uint8Array.of(n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
const u32le = (n: number) => Uint8Array.of(n & 255, (n >>> 8) & 255, (n >>> 16) & 255, n >>> 24);
const u16be = (n: number) => Uint8Array.of(n >>> 8, n & 255);

// An ISO base-media box: 32-bit size, type, body.
export const box = (type: string, ...body: Uint8Array[]): Uint8Array => {
  const content = concat(...body);
  return concat(u32be(8 + content.length), ascii(type), content);
};

export const fullBox = (type: string, ...body: Uint8Array[]) => box(type, new Uint8Array(4), ...body);

export const ftyp = (brand = "isom") => box("ftyp", ascii(brand), new Uint8Array(4), ascii("isomiso2"));

export const track = (handler: string, sampleEntry: string) =>
  box("trak", box("mdia",
    fullBox("hdlr", new Uint8Array(4), ascii(handler), new Uint8Array(12)),
    box("minf", box("stbl", fullBox("stsd", u32be(1), box(sampleEntry, new Uint8Array(8)))))));

export const mp4 = (...moovChildren: Uint8Array[]) =>
  concat(ftyp(), box("moov", ...moovChildren), box("mdat", ascii("media bytes")));

export const png = (w: number, h: number) =>
  concat(Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a), u32be(13), ascii("IHDR"), u32be(w), u32be(h),
    Uint8Array.of(8, 6, 0, 0, 0), new Uint8Array(4));

export const jpeg = (w: number, h: number) =>
  concat(Uint8Array.of(0xff, 0xd8),
    Uint8Array.of(0xff, 0xe0), u16be(16), ascii("JFIF\0"), new Uint8Array(9),
    Uint8Array.of(0xff, 0xc4), u16be(4), new Uint8Array(2),
    Uint8Array.of(0xff, 0xc2), u16be(17), Uint8Array.of(8), u16be(h), u16be(w), Uint8Array.of(3), new Uint8Array(9),
    Uint8Array.of(0xff, 0xd9));

export const riffChunk = (name: string, data: Uint8Array) =>
  concat(ascii(name), u32le(data.length), data, data.length % 2 ? new Uint8Array(1) : new Uint8Array(0));

export const webp = (...chunks: Uint8Array[]) => {
  const body = concat(...chunks);
  return concat(ascii("RIFF"), u32le(body.length + 4), ascii("WEBP"), body);
};

// VP8X: flags byte, 3 reserved bytes, 24-bit little-endian width-1 and height-1.
export const vp8x = (flags: number, w: number, h: number) =>
  riffChunk("VP8X", Uint8Array.of(flags, 0, 0, 0, (w - 1) & 255, ((w - 1) >> 8) & 255, (w - 1) >> 16,
    (h - 1) & 255, ((h - 1) >> 8) & 255, (h - 1) >> 16));
