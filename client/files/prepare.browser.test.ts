import { describe, expect, it } from "vitest";
import { NotAllowed } from "./errors";
import { createPremiumLimits } from "./limits";
import { prepareAttachment, type PhotoQuality } from "./prepare";

const limits = (maxFileBytes?: number) =>
  createPremiumLimits(async () => ({ values: maxFileBytes === undefined ? {} : { max_file_bytes: maxFileBytes } }));

async function drawn(w: number, h: number, type: "image/png" | "image/jpeg", paint?: (c: OffscreenCanvasRenderingContext2D) => void) {
  const canvas = new OffscreenCanvas(w, h);
  const context = canvas.getContext("2d")!;
  if (paint) paint(context);
  else {
    context.fillStyle = "#3366cc";
    context.fillRect(0, 0, w, h);
  }
  return canvas.convertToBlob({ type });
}

async function pixel(blob: Blob, x: number, y: number): Promise<number[]> {
  const bitmap = await createImageBitmap(blob);
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext("2d")!;
  context.drawImage(bitmap, 0, 0);
  return [...context.getImageData(x, y, 1, 1).data];
}

// An EXIF block that says "rotate 90 degrees clockwise to display" (orientation 6).
function withOrientation6(jpeg: Uint8Array): Uint8Array {
  const tiff = [0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0];
  const payload = [...new TextEncoder().encode("Exif"), 0, 0, ...tiff];
  const segment = [0xff, 0xe1, (payload.length + 2) >> 8, (payload.length + 2) & 255, ...payload];
  return Uint8Array.from([...jpeg.subarray(0, 2), ...segment, ...jpeg.subarray(2)]);
}

const refusal = async (run: () => Promise<unknown>) => {
  try {
    await run();
  } catch (error) {
    expect(error).toBeInstanceOf(NotAllowed);
    return (error as Error).message;
  }
  return "accepted";
};

describe("prepareAttachment in the page's own image pipeline", () => {
  it.each<[PhotoQuality, number, number]>([
    ["standard", 1280, 768],
    ["hd", 2560, 1536],
  ])("re-encodes a 5000 x 3000 PNG in %s quality", async (quality, w, h) => {
    const png = await drawn(5000, 3000, "image/png");
    const out = await prepareAttachment(png, "Holiday.PNG", limits(), quality);
    expect(out).toMatchObject({ kind: "image/jpeg", name: "photo.jpg", w, h });
    const bitmap = await createImageBitmap(out.data);
    expect([bitmap.width, bitmap.height]).toEqual([w, h]);
    expect(new Uint8Array(await out.data.slice(0, 3).arrayBuffer())).toEqual(Uint8Array.of(0xff, 0xd8, 0xff));
  });

  it("keeps the original file, its kind and its own name for the original-file quality", async () => {
    const png = await drawn(5000, 3000, "image/png");
    const out = await prepareAttachment(png, "Holiday.PNG", limits(), "file");
    expect(out).toMatchObject({ kind: "image/png", name: "Holiday.png", size: png.size });
    expect(out.data).toBe(png);
  });

  it("paints transparency white", async () => {
    const png = await drawn(40, 40, "image/png", (c) => {
      c.fillStyle = "#000000";
      c.fillRect(0, 0, 20, 40);
    });
    const out = await prepareAttachment(png, "x.png", limits());
    const [r, g, b] = await pixel(out.data, 30, 20);
    expect(Math.min(r!, g!, b!)).toBeGreaterThan(245);
    const [dark] = await pixel(out.data, 5, 20);
    expect(dark!).toBeLessThan(10);
  });

  it("honours the orientation of a turned photo without squashing it", async () => {
    const stored = new Uint8Array(await (await drawn(80, 40, "image/jpeg")).arrayBuffer());
    const turned = new Blob([new Uint8Array(withOrientation6(stored))], { type: "image/jpeg" });
    const out = await prepareAttachment(turned, "camera.jpg", limits());
    expect([out.w, out.h]).toEqual([40, 80]);
  });

  it("refuses photos outside the dimension limits unless sent as the original file", async () => {
    const wide = await drawn(9000, 100, "image/png");
    expect(await refusal(() => prepareAttachment(wide, "wide.png", limits()))).toBe("This image is too large to send as a photo.");
    expect(await prepareAttachment(wide, "wide.png", limits(), "file")).toMatchObject({ kind: "image/png", name: "wide.png" });
  });

  it.each([
    ["an empty file", new Blob([]), undefined, "This file is empty."],
    ["a file over the account limit", new Blob([new Uint8Array(2048)]), 1024, "Files can be up to 1 KB."],
    ["an unknown type", new Blob(["GIF89a"]), undefined, "Only photos (JPEG, PNG, WebP), videos (MP4, MOV, WebM), PDF and ZIP files can be sent."],
    ["a broken PNG", new Blob([Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 9, 0, 0, 0, 9)]), undefined, "This image could not be read."],
  ])("refuses %s", async (_name, blob, maxBytes, message) => {
    expect(await refusal(() => prepareAttachment(blob, "x", limits(maxBytes)))).toBe(message);
  });

  it("sends a PDF unchanged with a safe name", async () => {
    const pdf = new Blob(["%PDF-1.7 body"]);
    expect(await prepareAttachment(pdf, "../../etc/report.exe.pdf", limits())).toMatchObject({
      kind: "application/pdf", name: "report.exe.pdf", data: pdf,
    });
  });
});
