import { h, render } from "preact";
import type { ComponentChild } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { page, userEvent } from "vitest/browser";
import type { MediaFile, ThreadEntry } from "../../app";
import { decodeWave } from "../../app";
import type { MediaStage } from "../../app/testing/media-stage";
import { message, stageMedia } from "../../app/testing/media-stage";
import "../theme.css";
import { Attachments, VoiceRecorder } from ".";

// The voice recorder over Chromium's fake microphone (a beep) and the voice player, used as a
// person uses them: by the buttons' names, the pointer held on the microphone, and the keys.

let host: HTMLElement | null = null;
let stage: MediaStage | null = null;

afterEach(() => {
  vi.useRealTimers();
  if (host) render(null, host);
  host?.remove();
  host = null;
  stage?.detach();
  stage = null;
});

function show(node: ComponentChild, dir?: "rtl") {
  host ??= document.body.appendChild(document.createElement("div"));
  if (dir) host.dir = dir;
  render(node, host);
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function recorder(props: { chatId?: string; disabled?: boolean } = {}, dir?: "rtl") {
  stage ??= stageMedia();
  const done: number[] = [];
  show(h(VoiceRecorder, { chatId: props.chatId ?? "c1", disabled: props.disabled, onDone: () => done.push(1) }), dir);
  return { stage, done };
}

const mic = () => page.getByRole("button", { name: "Record voice message" });
const bar = () => page.getByRole("group", { name: "Recording" });

// A held pointer, as a finger or mouse button kept down on the microphone.
function press(x = 200) {
  const target = mic().element();
  target.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, pointerId: 7, clientX: x, clientY: 10 }));
  return {
    move: (to: number) => target.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, pointerId: 7, clientX: to, clientY: 10 })),
    release: () => target.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, pointerId: 7, clientX: x, clientY: 10 })),
  };
}

describe("the voice recorder", () => {
  it("records hands-free after a tap, pauses, listens, resumes and sends a WebM voice note with its waveform", async () => {
    const { stage, done } = recorder();
    await expect.element(mic()).toHaveAccessibleDescription("Hold to record, or tap for hands-free");
    const tapped = performance.now();
    await mic().click();
    await expect.element(bar().getByRole("timer"), { timeout: 5_000 }).toHaveTextContent("0:01");
    await bar().getByRole("button", { name: "Pause recording" }).click();
    await bar().getByRole("button", { name: "Listen to the recording" }).click();
    await expect.element(bar().getByRole("button", { name: "Stop listening" })).toBeVisible();
    await sleep(1_000);
    await bar().getByRole("button", { name: "Resume recording" }).click();
    await expect.element(bar().getByRole("button", { name: "Listen to the recording" })).not.toBeInTheDocument();
    await sleep(300);
    await bar().getByRole("button", { name: "Send voice message" }).click();
    const sent = performance.now();
    await expect.element(bar()).not.toBeInTheDocument();
    await expect.poll(() => stage.sent.length).toBe(1);
    const [note] = stage.sent;
    expect(note).toMatchObject({ kind: "audio/webm", name: "voice.weba", voice: true });
    // The recorded time leaves out the second (and more) spent paused.
    expect(note!.dur).toBeGreaterThanOrEqual(1);
    expect(note!.dur).toBeLessThanOrEqual((sent - tapped) / 1000 - 0.9);
    const wave = decodeWave(note!.wave)!;
    expect(wave).toHaveLength(64);
    // The fake microphone's beep was metered.
    expect(Math.max(...wave)).toBeGreaterThan(100);
    expect(done).toEqual([1]);
  });

  it("plays the sent voice note from what was sent, without downloading it", async () => {
    const { stage } = recorder();
    await mic().click();
    await expect.element(bar().getByRole("timer"), { timeout: 5_000 }).toHaveTextContent("0:01");
    await bar().getByRole("button", { name: "Send voice message" }).click();
    await expect.poll(() => stage.sent.length).toBe(1);
    render(null, host!);
    stage.entries.value = [message("m1", stage.sent, "me")];
    show(h(Attachments, { entry: { id: "m1" } as ThreadEntry }));
    await page.getByRole("button", { name: "Play voice message" }).click();
    await expect.element(page.getByRole("button", { name: "Pause voice message" })).toBeVisible();
    expect(stage.downloads).toEqual([]);
  });

  it("records while the pointer is held and sends on release", async () => {
    const { stage } = recorder();
    await mic().click({ delay: 1_600 });
    await expect.poll(() => stage.sent.length).toBe(1);
    expect(stage.sent[0]!.dur).toBeGreaterThanOrEqual(1);
  });

  it("drops a recording held too briefly, with the hint", async () => {
    const { stage, done } = recorder();
    await mic().click({ delay: 400 });
    await expect.element(page.getByRole("status")).toHaveTextContent("Hold longer to record a voice message.");
    await sleep(300);
    expect(stage.sent).toEqual([]);
    expect(done).toEqual([1]);
  });

  it.each([
    ["left to right", undefined, -100, 100],
    ["right to left", "rtl" as const, 100, -100],
  ])("cancels a held recording slid 90 pixels toward the start (%s)", async (_, dir, toStart, toEnd) => {
    const { stage } = recorder({}, dir);
    const held = press(200);
    await expect.element(bar()).toHaveTextContent("‹ Slide to cancel");
    await sleep(300);
    held.move(200 + toEnd);
    await sleep(100);
    await expect.element(bar()).toBeVisible();
    held.move(200 + toStart);
    await expect.element(bar()).not.toBeInTheDocument();
    held.release();
    await sleep(300);
    expect(stage.sent).toEqual([]);
  });

  it("starts hands-free from the keyboard and cancels on Escape", async () => {
    const { stage } = recorder();
    mic().element().focus();
    await userEvent.keyboard("{Enter}");
    await expect.element(bar().getByRole("button", { name: "Delete recording" })).toBeVisible();
    await userEvent.keyboard("{Escape}");
    await expect.element(bar()).not.toBeInTheDocument();
    mic().element().focus();
    await userEvent.keyboard(" ");
    await bar().getByRole("button", { name: "Delete recording" }).click();
    await expect.element(bar()).not.toBeInTheDocument();
    await sleep(200);
    expect(stage.sent).toEqual([]);
  });

  it.each([
    ["NotAllowedError", "The microphone is blocked. Allow Nalvek in your device’s privacy settings."],
    ["NotFoundError", "No microphone found."],
    ["NotReadableError", "The microphone could not start. Close other apps that use it, then try again."],
  ])("says why the microphone did not open (%s)", async (name, text) => {
    const open = vi.spyOn(navigator.mediaDevices, "getUserMedia").mockRejectedValue(new DOMException("refused", name));
    try {
      recorder();
      await mic().click();
      await expect.element(page.getByRole("alert")).toHaveTextContent(text);
      expect(bar().elements()).toHaveLength(0);
    } finally {
      open.mockRestore();
    }
  });

  it("gives up a running recording when the chat changes or recording is disabled", async () => {
    recorder();
    await mic().click();
    await expect.element(bar()).toBeVisible();
    recorder({ chatId: "c2" });
    await expect.element(bar()).not.toBeInTheDocument();
    await mic().click();
    await expect.element(bar()).toBeVisible();
    recorder({ chatId: "c2", disabled: true });
    await expect.element(bar()).not.toBeInTheDocument();
    await expect.element(mic()).toBeDisabled();
  });

  it("sends by itself at 900 seconds, and discards a recording paused for 10 minutes", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const { stage } = recorder();
    await mic().click();
    await expect.element(bar().getByRole("button", { name: "Pause recording" })).toBeVisible();
    await sleep(600);
    vi.setSystemTime(Date.now() + 900_000);
    await expect.poll(() => stage.sent.length).toBe(1);
    expect(stage.sent[0]!.dur).toBe(900);

    await mic().click();
    await bar().getByRole("button", { name: "Pause recording" }).click();
    await expect.element(bar().getByRole("button", { name: "Resume recording" })).toBeVisible();
    vi.setSystemTime(Date.now() + 600_000);
    await expect.element(bar()).not.toBeInTheDocument();
    await sleep(300);
    expect(stage.sent).toHaveLength(1);
  });
});

// 8-bit mono PCM at 8 kHz in a WAV container: a note of known length that seeks exactly.
function wav(seconds: number): Blob {
  const rate = 8_000;
  const samples = new Uint8Array(rate * seconds).map((_, i) => 128 + Math.round(40 * Math.sin(i / 3)));
  const header = new DataView(new ArrayBuffer(44));
  const text = (at: number, value: string) => [...value].forEach((c, i) => header.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  header.setUint32(4, 36 + samples.length, true);
  text(8, "WAVEfmt ");
  header.setUint32(16, 16, true);
  header.setUint16(20, 1, true);
  header.setUint16(22, 1, true);
  header.setUint32(24, rate, true);
  header.setUint32(28, rate, true);
  header.setUint16(32, 1, true);
  header.setUint16(34, 8, true);
  text(36, "data");
  header.setUint32(40, samples.length, true);
  return new Blob([header.buffer, samples], { type: "audio/wav" });
}

let notes = 0;
const voiceNote = (extra: Partial<MediaFile> = {}): MediaFile => ({
  fileId: `v-${++notes}`,
  key: "k".repeat(43),
  kind: "audio/webm",
  name: "voice.weba",
  size: 160_044,
  voice: true,
  dur: 20,
  // 64 values of 128: every bar at half height.
  wave: btoa(String.fromCharCode(...new Array<number>(64).fill(128))).replace(/=+$/, ""),
  ...extra,
});

function player(files: MediaFile[][], dir?: "rtl") {
  stage = stageMedia(files.map((f, i) => message(`m${i}`, f)));
  for (const f of files.flat()) stage.serve(f.fileId, wav(20));
  show(h("div", null, ...files.map((_, i) => h(Attachments, { entry: { id: `m${i}` } as ThreadEntry }))), dir);
  return stage;
}

describe("the voice player", () => {
  it("is named by its length, plays, and cycles its speed", async () => {
    player([[voiceNote()]]);
    const note = page.getByRole("group", { name: "Voice message, 0:20" });
    await expect.element(note).toHaveTextContent("0:20");
    await note.getByRole("button", { name: "Play voice message" }).click();
    await expect.element(note.getByRole("button", { name: "Pause voice message" })).toBeVisible();
    await expect.element(note).toHaveTextContent("0:00");
    for (const speed of ["1.5", "2", "1"]) {
      await note.getByRole("button", { name: /^Playback speed/ }).click();
      await expect.element(note.getByRole("button", { name: `Playback speed ${speed}×` })).toBeVisible();
    }
    await note.getByRole("button", { name: "Pause voice message" }).click();
    await expect.element(note.getByRole("button", { name: "Play voice message" })).toBeVisible();
  });

  it("plays one voice note at a time", async () => {
    player([[voiceNote()], [voiceNote()]]);
    const [first, second] = [page.getByRole("group", { name: /^Voice message/ }).nth(0), page.getByRole("group", { name: /^Voice message/ }).nth(1)];
    await first.getByRole("button", { name: "Play voice message" }).click();
    await expect.element(first.getByRole("button", { name: "Pause voice message" })).toBeVisible();
    await second.getByRole("button", { name: "Play voice message" }).click();
    await expect.element(second.getByRole("button", { name: "Pause voice message" })).toBeVisible();
    await expect.element(first.getByRole("button", { name: "Play voice message" })).toBeVisible();
  });

  it.each([
    ["left to right", undefined],
    ["right to left", "rtl" as const],
  ])("jumps to the moment tapped on the waveform, %s", async (_, dir) => {
    player([[voiceNote()]], dir);
    const wave = page.getByRole("slider", { name: "Jump to a moment" });
    await expect.element(wave).toBeVisible();
    const width = wave.element().getBoundingClientRect().width;
    // A quarter of the way along the reading direction.
    await wave.click({ position: { x: dir === "rtl" ? width * 0.75 : width * 0.25, y: 5 } });
    await expect.element(page.getByRole("button", { name: "Pause voice message" })).toBeVisible();
    const at = Number(wave.element().getAttribute("aria-valuenow"));
    expect(at).toBeGreaterThanOrEqual(5);
    expect(at).toBeLessThanOrEqual(6);
  });

  it("draws 64 bars from the waveform, and a flat line for a waveform of the wrong length", async () => {
    player([[voiceNote()], [voiceNote({ wave: "AAAA" })]]);
    const heights = (n: number) =>
      [...page.getByRole("slider", { name: "Jump to a moment" }).nth(n).element().children].map((bar) => (bar as HTMLElement).style.blockSize);
    await expect.poll(() => heights(0).length).toBe(64);
    expect(heights(0).every((height) => parseFloat(height) > 50 && parseFloat(height) < 50.5)).toBe(true);
    expect(new Set(heights(1))).toEqual(new Set(["12%"]));
  });

  it.each([
    ["deleted", "This file was deleted."],
    ["network", "Could not load this voice message."],
  ] as const)("says when its file was %s", async (failure, text) => {
    const note = voiceNote();
    const staged = player([[note]]);
    staged.fail(note.fileId, failure);
    await page.getByRole("button", { name: "Play voice message" }).click();
    await expect.element(page.getByRole("alert")).toHaveTextContent(text);
  });
});
