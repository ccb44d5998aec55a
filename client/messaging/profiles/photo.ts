// A profile photo as it is stored: the largest centred square of the picture, at most 640 x 640,
// on white, as a JPEG small enough for the service.
import { isImageKind } from "../../files/kinds";
import { detectKind, dimensionsAllowed, imageSize, SNIFF_WINDOW } from "../../files/sniff";
import { ProfileRefused } from "./errors";
import { msg } from "../../platform/text";

const PHOTO_SIDE = 640;
export const PHOTO_MAX_BYTES = 524_224;
const QUALITIES = [0.85, 0.7, 0.55] as const;

export async function preparePhoto(image: Blob): Promise<Blob> {
  const head = new Uint8Array(await image.slice(0, SNIFF_WINDOW).arrayBuffer());
  const kind = detectKind(head);
  if (!kind || !isImageKind(kind)) throw new ProfileRefused(msg("Choose a JPEG, PNG or WebP photo."));
  const dims = imageSize(head, kind);
  if (!dims || !dimensionsAllowed(dims)) throw new ProfileRefused(msg("This image is too large."));

  let bitmap: ImageBitmap;
  try {
    bitmap = await decodeUpright(image);
  } catch {
    throw new ProfileRefused(msg("This image could not be read."));
  }
  try {
    const side = Math.min(bitmap.width, bitmap.height);
    const target = Math.min(PHOTO_SIDE, side);
    const canvas = new OffscreenCanvas(target, target);
    const context = canvas.getContext("2d");
    if (!context) throw new ProfileRefused(msg("This image could not be read."));
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, target, target);
    context.imageSmoothingQuality = "high";
    context.drawImage(bitmap, Math.floor((bitmap.width - side) / 2), Math.floor((bitmap.height - side) / 2), side, side, 0, 0, target, target);
    for (const quality of QUALITIES) {
      const jpeg = await canvas.convertToBlob({ type: "image/jpeg", quality });
      if (jpeg.size <= PHOTO_MAX_BYTES) return jpeg;
    }
    throw new ProfileRefused(msg("This photo is too large."));
  } finally {
    bitmap.close();
  }
}

// Decoded the way its orientation metadata says. The host's engine (Chromium 102) does that by
// default and refuses the option's newer name "from-image", which newer engines want.
async function decodeUpright(image: Blob): Promise<ImageBitmap> {
  try {
    return await createImageBitmap(image, { imageOrientation: "from-image" });
  } catch (failure) {
    if (!(failure instanceof TypeError)) throw failure;
    return createImageBitmap(image);
  }
}
