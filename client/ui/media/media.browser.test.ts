import { h, render } from "preact";
import type { ComponentChild } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { page, userEvent } from "vitest/browser";
import type { MediaFile, ThreadEntry } from "../../app";
import { pageMedia } from "../../app";
import type { MediaStage } from "../../app/testing/media-stage";
import { message, stageMedia } from "../../app/testing/media-stage";
import "../theme.css";
import { Attachments, MediaGallery, MessageBanner } from ".";

// Photos, albums, the viewer, videos, file cards, the gallery and the banner in Chromium over a
// stand-in engine, found by role and name as a person with a screen reader finds them.

let host: HTMLElement | null = null;
let stage: MediaStage | null = null;

afterEach(() => {
  if (host) render(null, host);
  host?.remove();
  host = null;
  stage?.detach();
  stage = null;
});

let ids = 0;
const photo = (extra: Partial<MediaFile> = {}): MediaFile => ({
  fileId: `p-${++ids}`,
  key: "k".repeat(43),
  kind: "image/png",
  name: "photo.png",
  size: 2_000,
  w: 40,
  h: 30,
  ...extra,
});

async function png(colour: string): Promise<Blob> {
  const canvas = new OffscreenCanvas(40, 30);
  const context = canvas.getContext("2d")!;
  context.fillStyle = colour;
  context.fillRect(0, 0, 40, 30);
  return canvas.convertToBlob({ type: "image/png" });
}

function show(node: ComponentChild, options: { dir?: "rtl" } = {}) {
  host = document.body.appendChild(document.createElement("div"));
  if (options.dir) host.dir = options.dir;
  render(node, host);
}

function showMessage(files: MediaFile[], from = "peer", options: { dir?: "rtl" } = {}) {
  stage = stageMedia([message("m1", files, from)]);
  show(h(Attachments, { entry: { id: "m1" } as ThreadEntry }), options);
  return stage;
}

describe("photos in messages", () => {
  it("lays out an album of 7 in rows of 3 and 4, loading each photo by itself", async () => {
    const photos = Array.from({ length: 7 }, () => photo());
    const staged = showMessage(photos);
    const album = page.getByRole("group", { name: "Album of 7 photos" });
    await expect.element(album).toBeVisible();
    await expect.poll(() => album.getByRole("button", { name: "Open photo" }).elements().length).toBe(7);
    const tops = album
      .getByRole("button", { name: "Open photo" })
      .elements()
      .map((e) => Math.round(e.getBoundingClientRect().top));
    expect(tops.filter((top) => top === tops[0])).toHaveLength(3);
    expect(tops.filter((top) => top === tops[3])).toHaveLength(4);
    expect(staged.downloads).toHaveLength(7);
  });

  it("shows a photo of two with one view-once as two photos on their own", async () => {
    showMessage([photo(), photo({ once: true })]);
    await expect.element(page.getByRole("button", { name: "Open photo" })).toBeVisible();
    await expect.element(page.getByRole("button", { name: "Open view-once photo" })).toBeVisible();
    expect(page.getByRole("group", { name: /Album/ }).elements()).toHaveLength(0);
  });

  it("loads a photo over 8 MiB only on request, with its size", async () => {
    const big = photo({ size: 9_000_000 });
    const staged = showMessage([big]);
    const load = page.getByRole("button", { name: "Load photo (8.6 MB)" });
    await expect.element(load).toBeVisible();
    expect(staged.downloads).toEqual([]);
    await load.click();
    await expect.element(page.getByRole("button", { name: "Open photo" })).toBeVisible();
    expect(staged.downloads).toEqual([big.fileId]);
  });

  it("loads no photo by itself with automatic photos off", async () => {
    stage = stageMedia([message("m1", [photo()])]);
    await pageMedia().setMediaPref("autoPhotos", false);
    show(h(Attachments, { entry: { id: "m1" } as ThreadEntry }));
    await expect.element(page.getByRole("button", { name: "Load photo (2 KB)" })).toBeVisible();
    expect(stage.downloads).toEqual([]);
  });

  it("says why a photo failed, and downloads again on the next attempt", async () => {
    const broken = photo();
    const staged = showMessage([broken]);
    staged.fail(broken.fileId, "deleted");
    await expect.element(page.getByRole("alert")).toHaveTextContent("This file was deleted.");
    staged.fail(broken.fileId, "network");
    await page.getByRole("button", { name: "Load photo (2 KB)" }).click();
    await expect.element(page.getByRole("alert")).toHaveTextContent("Could not load this photo.");
    expect(staged.downloads).toEqual([broken.fileId, broken.fileId]);
  });

  it("reveals a spoiler photo with the first tap and opens it with the next", async () => {
    showMessage([photo({ spoiler: true })]);
    await page.getByRole("button", { name: "Spoiler photo, tap to show" }).click();
    await page.getByRole("button", { name: "Open photo" }).click();
    await expect.element(page.getByRole("dialog", { name: "Photo" })).toBeVisible();
  });

  it("opens a view-once photo once, without saving, and deletes its message when closed", async () => {
    const once = photo({ once: true });
    const staged = showMessage([once]);
    staged.serve(once.fileId, await png("red"));
    await page.getByRole("button", { name: "Open view-once photo" }).click();
    const viewer = page.getByRole("dialog", { name: "Photo" });
    await expect.element(viewer.getByRole("img", { name: "Photo" })).toBeVisible();
    expect(viewer.getByRole("button", { name: "Download" }).elements()).toHaveLength(0);
    await userEvent.keyboard("{Escape}");
    await expect.element(viewer).not.toBeInTheDocument();
    await expect.poll(() => staged.deleted).toEqual(["c1 m1"]);
  });

  it("shows the sender of a view-once photo only that it was one", async () => {
    showMessage([photo({ once: true })], "me");
    await expect.element(page.getByText("View-once photo")).toBeVisible();
    expect(page.getByRole("button").elements()).toHaveLength(0);
  });
});

describe("the photo viewer", () => {
  it("moves with its buttons and the arrow keys, counts, saves the shown photo and closes on Escape", async () => {
    const photos = [photo({ name: "a.png" }), photo({ name: "b.png" }), photo({ name: "c.png" })];
    const staged = showMessage(photos);
    for (const [i, p] of photos.entries()) staged.serve(p.fileId, await png(["red", "green", "blue"][i]!));
    await expect.poll(() => page.getByRole("button", { name: "Open photo" }).elements().length).toBe(3);
    await page.getByRole("button", { name: "Open photo" }).nth(1).click();
    const viewer = page.getByRole("dialog", { name: "Photo" });
    await expect.element(viewer.getByText("2 of 3")).toBeVisible();
    await userEvent.keyboard("{ArrowRight}");
    await expect.element(viewer.getByText("3 of 3")).toBeVisible();
    await expect.element(viewer.getByRole("button", { name: "Next photo" })).toBeDisabled();
    await viewer.getByRole("button", { name: "Previous photo" }).click();
    await userEvent.keyboard("{ArrowLeft}");
    await expect.element(viewer.getByText("1 of 3")).toBeVisible();
    await viewer.getByRole("button", { name: "Download" }).click();
    await expect.poll(() => staged.saved.map((s) => s.name)).toEqual(["a.png"]);
    await userEvent.keyboard("{Escape}");
    await expect.element(viewer).not.toBeInTheDocument();
  });

  it.each([
    ["left to right", undefined, { key: "{ArrowLeft}", swipe: 80 }, { key: "{ArrowRight}", swipe: -80 }],
    ["right to left", "rtl" as const, { key: "{ArrowRight}", swipe: -80 }, { key: "{ArrowLeft}", swipe: 80 }],
  ])("mirrors keys and swipes %s", async (_, dir, back, forward) => {
    showMessage([photo(), photo(), photo()], "peer", { dir });
    await expect.poll(() => page.getByRole("button", { name: "Open photo" }).elements().length).toBe(3);
    await page.getByRole("button", { name: "Open photo" }).first().click();
    const viewer = page.getByRole("dialog", { name: "Photo" });
    await userEvent.keyboard(forward.key);
    await expect.element(viewer.getByText("2 of 3")).toBeVisible();
    await userEvent.keyboard(back.key);
    await expect.element(viewer.getByText("1 of 3")).toBeVisible();
    const stage = viewer.element().querySelector(".media-viewer-stage")!;
    const swipe = (dx: number) => {
      stage.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, clientX: 300, clientY: 200 }));
      stage.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, clientX: 300 + dx, clientY: 205 }));
    };
    swipe(forward.swipe);
    await expect.element(viewer.getByText("2 of 3")).toBeVisible();
    swipe(forward.swipe / 2);
    await expect.element(viewer).not.toBeInTheDocument();
  });
});

describe("videos", () => {
  const video = (extra: Partial<MediaFile> = {}): MediaFile => ({ ...photo(), kind: "video/mp4", name: "clip.mp4", size: 1_048_576, ...extra });

  it("plays after loading with its progress, keeping only the latest video loaded", async () => {
    const first = video();
    const second = video();
    stage = stageMedia([message("m1", [first]), message("m2", [second])]);
    show(h("div", null, h(Attachments, { entry: { id: "m1" } as ThreadEntry }), h(Attachments, { entry: { id: "m2" } as ThreadEntry })));
    const release = stage.hold(first.fileId);
    await page.getByRole("button", { name: "Play video (1.0 MB)" }).first().click();
    await expect.element(page.getByRole("status")).toHaveTextContent("Loading 50%");
    release();
    await expect.poll(() => page.getByLabelText("Video", { exact: true }).elements().length).toBe(1);
    await page.getByRole("button", { name: "Play video (1.0 MB)" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Play video (1.0 MB)" }).elements().length).toBe(1);
    expect(page.getByLabelText("Video", { exact: true }).elements()).toHaveLength(1);
    expect(stage.downloads).toEqual([first.fileId, second.fileId]);
  });

  it("saves through the host, sharing a running load, and says when the video failed", async () => {
    const clip = video();
    const staged = showMessage([clip]);
    const release = staged.hold(clip.fileId);
    await page.getByRole("button", { name: "Play video (1.0 MB)" }).click();
    await page.getByRole("button", { name: "Download video" }).click();
    release();
    await expect.poll(() => staged.saved).toEqual([{ name: "clip.mp4", size: 1_048_576 }]);
    expect(staged.downloads).toEqual([clip.fileId]);

    render(null, host!);
    const broken = video();
    staged.entries.value = [message("m1", [broken])];
    staged.fail(broken.fileId, "network");
    render(h(Attachments, { entry: { id: "m1" } as ThreadEntry }), host!);
    await page.getByRole("button", { name: "Play video (1.0 MB)" }).click();
    await expect.element(page.getByRole("alert")).toHaveTextContent("Could not load this video.");
  });
});

describe("file cards", () => {
  const pdf = (): MediaFile => ({ ...photo(), kind: "application/pdf", name: "report.pdf", size: 123_456 });

  it("show name, size and type, and save through the host with the download's progress", async () => {
    const report = pdf();
    const staged = showMessage([report]);
    const card = page.getByRole("group", { name: "report.pdf" });
    await expect.element(card).toHaveTextContent("report.pdf");
    await expect.element(card).toHaveTextContent("121 KB");
    await expect.element(card).toHaveTextContent("pdf");
    const release = staged.hold(report.fileId);
    await card.getByRole("button", { name: "Download" }).click();
    await expect.element(card.getByRole("status")).toHaveTextContent("Downloading 50%");
    release();
    await expect.poll(() => staged.saved).toEqual([{ name: "report.pdf", size: 123_456 }]);
    await expect.element(card.getByRole("button", { name: "Download" })).toBeVisible();
  });

  it.each([
    ["deleted", "This file was deleted."],
    ["network", "Download failed. Try again."],
  ] as const)("say when the file was %s", async (failure, text) => {
    const report = pdf();
    const staged = showMessage([report]);
    staged.fail(report.fileId, failure);
    await page.getByRole("button", { name: "Download" }).click();
    await expect.element(page.getByRole("alert")).toHaveTextContent(text);
    expect(staged.saved).toEqual([]);
  });
});

describe("the gallery", () => {
  it("shows a chat's photos as thumbnails that open the viewer, its files as cards, and says when there are none", async () => {
    const pdf: MediaFile = { ...photo(), kind: "application/pdf", name: "notes.pdf" };
    stage = stageMedia([message("m1", [photo(), pdf]), message("m2", [photo(), photo({ once: true })], "peer", 2)]);
    show(h("div", null, h(MediaGallery, { chatId: "c1", show: "photos" }), h(MediaGallery, { chatId: "c1", show: "files" })));
    const photos = page.getByRole("list", { name: "Photos" });
    await expect.poll(() => photos.getByRole("button", { name: "Open photo" }).elements().length).toBe(2);
    await expect.element(page.getByRole("list", { name: "Files" }).getByRole("group", { name: "notes.pdf" })).toBeVisible();
    await photos.getByRole("button", { name: "Open photo" }).first().click();
    await expect.element(page.getByRole("dialog", { name: "Photo" }).getByText("1 of 2")).toBeVisible();
    await userEvent.keyboard("{Escape}");

    render(null, host!);
    stage.entries.value = [];
    render(h("div", null, h(MediaGallery, { chatId: "c1", show: "photos" }), h(MediaGallery, { chatId: "c1", show: "files" })), host!);
    await expect.element(page.getByText("No photos yet.")).toBeVisible();
    await expect.element(page.getByText("No files yet.")).toBeVisible();
  });
});

describe("the banner of a new message", () => {
  it("shows a message that got no system notification and opens its chat", async () => {
    stage = stageMedia();
    show(h(MessageBanner, {}));
    pageMedia().attend({ chatId: "c2", title: "Maria", body: "see you", preview: "full" }, false);
    const banner = page.getByRole("status");
    await expect.element(banner).toHaveTextContent("Maria");
    await expect.element(banner).toHaveTextContent("see you");
    await banner.getByRole("button", { name: /Maria/ }).click();
    expect(stage.opened).toEqual(["c2"]);
    await expect.element(banner).not.toBeInTheDocument();
  });
});
