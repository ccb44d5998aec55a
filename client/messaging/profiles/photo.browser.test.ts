import { describe, expect, it } from "vitest";
import { png as pngHeader } from "../../files/fixtures";
import { PHOTO_MAX_BYTES, preparePhoto } from "./photo";
import { ProfileRefused } from "./errors";

async function drawn(w: number, h: number, paint: (c: OffscreenCanvasRenderingContext2D) => void, type = "image/png") {
  const canvas = new OffscreenCanvas(w, h);
  paint(canvas.getContext("2d")!);
  return canvas.convertToBlob({ type });
}

async function pixels(blob: Blob) {
  const bitmap = await createImageBitmap(blob);
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext("2d")!;
  context.drawImage(bitmap, 0, 0);
  return { w: bitmap.width, h: bitmap.height, at: (x: number, y: number) => [...context.getImageData(x, y, 1, 1).data] };
}

const refusal = (image: Blob) =>
  preparePhoto(image).then(
    () => "accepted",
    (error: unknown) => {
      expect(error).toBeInstanceOf(ProfileRefused);
      return (error as Error).message;
    },
  );

describe("profile photos in the page's own image pipeline", () => {
  it("cut a 4,000 x 3,000 picture to its centred 3,000 x 3,000 square, scaled to 640 x 640", async () => {
    // Red bands of 500 pixels left and right, blue in between: the crop leaves only blue.
    const picture = await drawn(4000, 3000, (c) => {
      c.fillStyle = "#ff0000";
      c.fillRect(0, 0, 4000, 3000);
      c.fillStyle = "#0000ff";
      c.fillRect(500, 0, 3000, 3000);
    });
    const photo = await preparePhoto(picture);
    expect(photo.type).toBe("image/jpeg");
    expect(photo.size).toBeLessThanOrEqual(PHOTO_MAX_BYTES);
    const out = await pixels(photo);
    expect([out.w, out.h]).toEqual([640, 640]);
    for (const x of [2, 320, 637]) {
      const [r, , b] = out.at(x, 320);
      expect(b!).toBeGreaterThan(200);
      expect(r!).toBeLessThan(40);
    }
  });

  it("keeps a small picture's size and paints transparency white", async () => {
    const picture = await drawn(120, 80, (c) => {
      c.fillStyle = "#000000";
      c.fillRect(0, 0, 60, 80);
    });
    const out = await pixels(await preparePhoto(picture));
    expect([out.w, out.h]).toEqual([80, 80]);
    expect(Math.min(...out.at(70, 40).slice(0, 3))).toBeGreaterThan(245);
    expect(out.at(5, 40)[0]!).toBeLessThan(10);
  });

  it("stays within the size limit for a noisy picture", async () => {
    const picture = await drawn(1000, 1000, (c) => {
      const image = c.createImageData(1000, 1000);
      for (let i = 0; i < image.data.length; i++) image.data[i] = (i * 2654435761) >>> 24;
      c.putImageData(image, 0, 0);
    });
    expect((await preparePhoto(picture)).size).toBeLessThanOrEqual(PHOTO_MAX_BYTES);
  });

  it.each([
    ["a PDF", new Blob(["%PDF-1.7 body"]), "Choose a JPEG, PNG or WebP photo."],
    ["a picture wider than 8192", new Blob([new Uint8Array(pngHeader(9000, 100))]), "This image is too large."],
    ["a picture of 8,000 x 6,000 (over 40,000,000 pixels)", new Blob([new Uint8Array(pngHeader(8000, 6000))]), "This image is too large."],
    ["a PNG that does not decode", new Blob([new Uint8Array(pngHeader(10, 10))]), "This image could not be read."],
  ])("refuse %s", async (_case, image, message) => {
    expect(await refusal(image)).toBe(message);
  });
});
