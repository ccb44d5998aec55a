import { describe, expect, it } from "vitest";
import { MediaCaches } from "./media-cache";

function deferred() {
  let resolve!: (blob: Blob) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<Blob>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe("media caches", () => {
  it("shares one download between callers, with its progress, and keeps the result", async () => {
    const caches = new MediaCaches();
    const pending = deferred();
    let starts = 0;
    const heard: string[] = [];
    const start = (progress: (done: number, count: number) => void) => {
      starts++;
      setTimeout(() => progress(1, 2));
      return pending.promise;
    };
    const first = caches.photos.get("f1", start, (d, c) => heard.push(`a ${d}/${c}`));
    const second = caches.photos.get("f1", start, (d, c) => heard.push(`b ${d}/${c}`));
    await new Promise((r) => setTimeout(r));
    const blob = new Blob(["x"]);
    pending.resolve(blob);
    expect(await first).toBe(blob);
    expect(await second).toBe(blob);
    expect(await caches.photos.get("f1", start)).toBe(blob);
    expect(starts).toBe(1);
    expect(heard).toEqual(["a 1/2", "b 1/2"]);
  });

  it("forgets a failed download, so the next attempt downloads again", async () => {
    const caches = new MediaCaches();
    let starts = 0;
    const failing = async () => (starts++, Promise.reject(new Error("offline")));
    await expect(caches.voices.get("v1", failing)).rejects.toThrow("offline");
    const blob = new Blob(["v"]);
    expect(await caches.voices.get("v1", async () => (starts++, blob))).toBe(blob);
    expect(starts).toBe(2);
  });

  it("keeps nothing of a download that finishes after the caches were emptied", async () => {
    const caches = new MediaCaches();
    const pending = deferred();
    const loading = caches.photos.get("f1", () => pending.promise);
    caches.empty();
    pending.resolve(new Blob(["late"]));
    await loading;
    expect(caches.photos.peek("f1")).toBeUndefined();
  });

  it.each([
    ["a photo", { kind: "image/jpeg" as const }, "photos"],
    ["a sticker", { kind: "image/webp" as const }, "photos"],
    ["a view-once photo", { kind: "image/jpeg" as const, once: true as const }, null],
    ["a voice note", { kind: "audio/webm" as const, voice: true as const }, "voices"],
    ["a video", { kind: "video/mp4" as const }, null],
    ["a PDF", { kind: "application/pdf" as const }, null],
  ])("keeps %s that was sent in %s", (_, file, cache) => {
    const caches = new MediaCaches();
    const data = new Blob(["sent"]);
    caches.rememberSent({ fileId: "new-id", ...file }, data);
    expect(caches.photos.peek("new-id") === data ? "photos" : caches.voices.peek("new-id") === data ? "voices" : null).toBe(cache);
    caches.empty();
    expect(caches.photos.peek("new-id") ?? caches.voices.peek("new-id")).toBeUndefined();
  });
});
