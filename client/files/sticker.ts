// GIF-picker stickers: animated WebP files rebuilt without their EXIF and XMP chunks.
import { NotAllowed } from "./errors";
import { detectKind, dimensionsAllowed, imageSize } from "./sniff";
import { msg } from "../platform/text";

const MAX_STICKER_BYTES = 6_291_456;
export const STICKER_REFUSED = msg("This GIF can’t be sent.");

export interface PreparedSticker {
  kind: "image/webp";
  name: "gif.webp";
  data: Uint8Array;
  size: number;
  w: number;
  h: number;
}

export function prepareStickerBytes(bytes: Uint8Array): PreparedSticker {
  const refuse = () => new NotAllowed(STICKER_REFUSED);
  if (bytes.length < 1 || bytes.length > MAX_STICKER_BYTES) throw refuse();
  if (detectKind(bytes) !== "image/webp") throw refuse();
  const dims = imageSize(bytes, "image/webp");
  if (!dims || !dimensionsAllowed(dims)) throw refuse();

  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const kept: Uint8Array[] = [];
  for (let at = 12; at < bytes.length;) {
    if (bytes.length - at < 8) throw refuse();
    const name = String.fromCharCode(...bytes.subarray(at, at + 4));
    const length = view.getUint32(at + 4, true);
    const end = at + 8 + length + (length % 2);
    if (at + 8 + length > bytes.length) throw refuse();
    const chunk = bytes.slice(at, Math.min(end, bytes.length));
    if (name === "VP8X" && length > 0) chunk[8] = chunk[8]! & ~0b1100;
    if (name !== "EXIF" && name !== "XMP ") kept.push(chunk);
    at = end;
  }
  const body = kept.reduce((sum, c) => sum + c.length, 0);
  const out = new Uint8Array(12 + body);
  out.set(bytes.subarray(0, 12));
  new DataView(out.buffer).setUint32(4, body + 4, true);
  let at = 12;
  for (const chunk of kept) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return { kind: "image/webp", name: "gif.webp", data: out, size: out.length, w: dims.w, h: dims.h };
}
