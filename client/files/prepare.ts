// Turns a picked file into what travels: photos re-encoded without metadata, videos cleaned, the
// rest checked and named safely.
import { NotAllowed } from "./errors";
import { isImageKind, isVideoKind, MAX_VIDEO_BYTES, type Kind } from "./kinds";
import type { PremiumLimits } from "./limits";
import { safeName, sizeText } from "./names";
import { detectKind, dimensionsAllowed, imageSize, SNIFF_WINDOW } from "./sniff";
import { cleanVideo } from "./video";
import { msg } from "../platform/text";

export type PhotoQuality = "standard" | "hd" | "file";

export interface PreparedAttachment {
  kind: Kind;
  name: string;
  data: Blob;
  size: number;
  w?: number;
  h?: number;
  voice?: true;
  dur?: number;
  wave?: string;
}

const LONG_SIDE: Record<Exclude<PhotoQuality, "file">, number> = { standard: 1280, hd: 2560 };
const JPEG_QUALITY = 0.85;

export async function prepareAttachment(
  file: Blob,
  name: string,
  limits: PremiumLimits,
  quality: PhotoQuality = "standard",
): Promise<PreparedAttachment> {
  if (file.size === 0) throw new NotAllowed(msg("This file is empty."));
  const maxBytes = await limits.maxFileBytes();
  if (file.size > maxBytes) throw new NotAllowed(msg("Files can be up to {size}."), { size: sizeText(maxBytes) });

  const head = new Uint8Array(await file.slice(0, SNIFF_WINDOW).arrayBuffer());
  const kind = detectKind(head);
  if (!kind) {
    throw new NotAllowed(msg("Only photos (JPEG, PNG, WebP), videos (MP4, MOV, WebM), PDF and ZIP files can be sent."));
  }

  if (isVideoKind(kind)) {
    if (file.size > MAX_VIDEO_BYTES) throw new NotAllowed(msg("Videos can be up to {size}."), { size: sizeText(MAX_VIDEO_BYTES) });
    const data = kind === "video/webm" ? file : await cleanVideo(file);
    return { kind, name: safeName(name, kind), data, size: data.size };
  }
  if (!isImageKind(kind) || quality === "file") return { kind, name: safeName(name, kind), data: file, size: file.size };

  const dims = imageSize(head, kind);
  if (!dims || !dimensionsAllowed(dims)) throw new NotAllowed(msg("This image is too large to send as a photo."));
  const factor = Math.min(1, LONG_SIDE[quality] / Math.max(dims.w, dims.h));
  const w = Math.max(1, Math.round(dims.w * factor));
  const h = Math.max(1, Math.round(dims.h * factor));
  return reencodePhoto(file, w, h);
}

// Decoded the way its orientation metadata says. The host's engine (Chromium 102) does that by
// default and refuses the option's newer name "from-image", which newer engines want.
async function decodeUpright(file: Blob): Promise<ImageBitmap> {
  try {
    return await createImageBitmap(file, { imageOrientation: "from-image" });
  } catch (failure) {
    if (!(failure instanceof TypeError)) throw failure;
    return createImageBitmap(file);
  }
}

// The header gives the stored size; a photo whose orientation turns it by 90 degrees is painted with
// the two sides exchanged, so it is never squashed.
async function reencodePhoto(file: Blob, w: number, h: number): Promise<PreparedAttachment> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await decodeUpright(file);
  } catch {
    throw new NotAllowed(msg("This image could not be read."));
  }
  try {
    const turned = bitmap.width !== bitmap.height && bitmap.width > bitmap.height !== w > h;
    const [width, height] = turned ? [h, w] : [w, h];
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext("2d");
    if (!context) throw new NotAllowed(msg("This image could not be read."));
    // Transparent parts become white, as a JPEG has no alpha.
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, width, height);
    context.imageSmoothingQuality = "high";
    context.drawImage(bitmap, 0, 0, width, height);
    const data = await canvas.convertToBlob({ type: "image/jpeg", quality: JPEG_QUALITY });
    return { kind: "image/jpeg", name: "photo.jpg", data, size: data.size, w: width, h: height };
  } finally {
    bitmap.close();
  }
}
