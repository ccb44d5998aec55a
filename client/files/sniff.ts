// Recognises a file by its bytes and reads image dimensions from headers, never trusting names.
import type { Kind } from "./kinds";

export const SNIFF_WINDOW = 262_144;
const MAX_SIDE = 8192;
const MAX_PIXELS = 40_000_000;

const MP4_BRANDS = new Set([
  "M4A ", "isom", "iso2", "iso3", "iso4", "iso5", "iso6", "mp41", "mp42", "avc1", "M4V ", "M4VH",
  "M4VP", "mmp4", "dash", "MSNV", "3gp4", "3gp5", "3gp6", "3g2a", "f4v ",
]);

function startsWith(bytes: Uint8Array, offset: number, expected: readonly number[]): boolean {
  if (bytes.length < offset + expected.length) return false;
  return expected.every((b, i) => bytes[offset + i] === b);
}

function ascii(bytes: Uint8Array, offset: number, length: number): string | undefined {
  if (bytes.length < offset + length) return undefined;
  return String.fromCharCode(...bytes.subarray(offset, offset + length));
}

const codes = (text: string): number[] => [...text].map((c) => c.charCodeAt(0));

export function detectKind(bytes: Uint8Array): Kind | undefined {
  if (startsWith(bytes, 0, [0xff, 0xd8, 0xff])) return "image/jpeg";
  if (startsWith(bytes, 0, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return "image/png";
  if (ascii(bytes, 0, 4) === "RIFF" && ascii(bytes, 8, 4) === "WEBP") return "image/webp";
  if (ascii(bytes, 4, 4) === "ftyp") {
    const brand = ascii(bytes, 8, 4);
    if (brand === "qt  ") return "video/quicktime";
    return brand !== undefined && MP4_BRANDS.has(brand) ? "video/mp4" : undefined;
  }
  if (startsWith(bytes, 0, [0x1a, 0x45, 0xdf, 0xa3])) {
    const head = new TextDecoder().decode(bytes.subarray(0, 64));
    return head.includes("webm") ? "video/webm" : undefined;
  }
  if (startsWith(bytes, 0, codes("%PDF-"))) return "application/pdf";
  if (startsWith(bytes, 0, [0x50, 0x4b, 0x03, 0x04]) || startsWith(bytes, 0, [0x50, 0x4b, 0x05, 0x06])) {
    return "application/zip";
  }
  return undefined;
}

export interface ImageSize {
  w: number;
  h: number;
}

export function imageSize(bytes: Uint8Array, kind: Kind): ImageSize | undefined {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const fits = (offset: number, length: number) => offset >= 0 && offset + length <= bytes.length;
  const u16be = (o: number) => (fits(o, 2) ? view.getUint16(o) : undefined);
  const u32be = (o: number) => (fits(o, 4) ? view.getUint32(o) : undefined);
  const u16le = (o: number) => (fits(o, 2) ? view.getUint16(o, true) : undefined);
  const u24le = (o: number) => (fits(o, 3) ? bytes[o]! | (bytes[o + 1]! << 8) | (bytes[o + 2]! << 16) : undefined);
  const u32le = (o: number) => (fits(o, 4) ? view.getUint32(o, true) : undefined);
  const size = (w: number | undefined, h: number | undefined) =>
    w === undefined || h === undefined ? undefined : { w, h };

  switch (kind) {
    case "image/png":
      return size(u32be(16), u32be(20));
    case "image/webp": {
      const chunk = ascii(bytes, 12, 4);
      if (chunk === "VP8X") {
        const w = u24le(24);
        const h = u24le(27);
        return size(w === undefined ? w : w + 1, h === undefined ? h : h + 1);
      }
      if (chunk === "VP8 ") {
        const w = u16le(26);
        const h = u16le(28);
        return size(w === undefined ? w : w & 0x3fff, h === undefined ? h : h & 0x3fff);
      }
      if (chunk === "VP8L") {
        const v = u32le(21);
        return v === undefined ? undefined : { w: 1 + (v & 0x3fff), h: 1 + ((v >>> 14) & 0x3fff) };
      }
      return undefined;
    }
    case "image/jpeg": {
      let at = 2;
      while (bytes[at] === 0xff && bytes.length - at >= 10) {
        const marker = bytes[at + 1]!;
        const length = u16be(at + 2)!;
        if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
          return size(u16be(at + 7), u16be(at + 5));
        }
        at += 2 + length;
      }
      return undefined;
    }
    default:
      return undefined;
  }
}

export function dimensionsAllowed({ w, h }: ImageSize): boolean {
  return w >= 1 && h >= 1 && w <= MAX_SIDE && h <= MAX_SIDE && w * h <= MAX_PIXELS;
}
