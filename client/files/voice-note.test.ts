import { describe, expect, it } from "vitest";
import { ascii, box, concat, ftyp, mp4, track } from "./fixtures";
import { MICROPHONE_BLOCKED, MICROPHONE_FAILED, NO_MICROPHONE, RecordingClock, microphoneProblem, recordingType, voiceNoteOf } from "./voice-note";
import { decodeWave } from "./waveform";

// The start of a WebM file: the EBML header naming its doc type.
const webm = (length = 200) => concat(Uint8Array.of(0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x82, 0x84), ascii("webm"), new Uint8Array(length));
const blob = (bytes: Uint8Array) => new Blob([bytes as Uint8Array<ArrayBuffer>]);

describe("the recording format", () => {
  it.each<[string[], string]>([
    [["audio/webm;codecs=opus", "audio/mp4"], "audio/webm;codecs=opus"],
    [["audio/mp4", "audio/webm"], "audio/mp4"],
    [["audio/webm"], "audio/webm"],
    [[], ""],
  ])("with %j supported it records %j", (supported, chosen) => {
    expect(recordingType((type) => supported.includes(type))).toBe(chosen);
  });
});

describe("microphone problems", () => {
  it.each([
    ["NotFoundError", NO_MICROPHONE],
    ["OverconstrainedError", NO_MICROPHONE],
    ["NotAllowedError", MICROPHONE_BLOCKED],
    ["SecurityError", MICROPHONE_BLOCKED],
    ["NotReadableError", MICROPHONE_FAILED],
    ["AbortError", MICROPHONE_FAILED],
  ])("%s says %j", (name, text) => {
    expect(microphoneProblem(new DOMException("x", name))).toBe(text);
  });
  it("says the device failed for anything else", () => {
    expect(microphoneProblem("odd")).toBe(MICROPHONE_FAILED);
  });
});

describe("the recording clock", () => {
  it("counts recorded time without the pauses, and stands still while paused", () => {
    const clock = new RecordingClock(1_000);
    clock.pause(4_000);
    expect(clock.recordedMs(9_000)).toBe(3_000);
    clock.resume(10_000);
    expect(clock.recordedMs(12_000)).toBe(5_000);
    clock.resume(13_000);
    expect(clock.recordedMs(13_000)).toBe(6_000);
  });

  it.each<[string, (clock: RecordingClock) => number, "send" | "discard" | null]>([
    ["899.9 s recorded", () => 899_900, null],
    ["900 s recorded", () => 900_000, "send"],
    ["900 s with a pause in between", (c) => (c.pause(100_000), c.resume(400_000), 1_200_000), "send"],
    ["paused for 9 minutes 59 s", (c) => (c.pause(10_000), 609_999), null],
    ["paused for 10 minutes", (c) => (c.pause(10_000), 610_000), "discard"],
  ])("%s", (_, run, outcome) => {
    const clock = new RecordingClock(0);
    expect(clock.limit(run(clock))).toBe(outcome);
  });
});

describe("a finished recording", () => {
  const levels = Array.from({ length: 30 }, (_, i) => i / 30);

  it("becomes a WebM voice note with its duration to a tenth and 64 waveform bytes", async () => {
    const note = await voiceNoteOf({ data: blob(webm()), seconds: 12.345, levels });
    expect(note).toMatchObject({ kind: "audio/webm", name: "voice.weba", voice: true, dur: 12.3, size: webm().length });
    expect(decodeWave(note!.wave)).toHaveLength(64);
    expect(note!.data.type).toBe("audio/webm");
  });

  it("is cut to 900 s", async () => {
    expect((await voiceNoteOf({ data: blob(webm()), seconds: 900.04, levels }))?.dur).toBe(900);
  });

  it("goes through the video cleaning as MP4, or unchanged when that fails", async () => {
    const clean = mp4(box("udta", ascii("recorder")), track("soun", "mp4a"));
    const cleaned = await voiceNoteOf({ data: blob(clean), seconds: 3, levels });
    expect(cleaned).toMatchObject({ kind: "audio/mp4", name: "voice.m4a", size: clean.length });
    expect(new TextDecoder().decode(new Uint8Array(await cleaned!.data.arrayBuffer()))).not.toContain("udta");
    const unreadable = concat(ftyp(), box("moov"), box("moov"));
    const kept = await voiceNoteOf({ data: blob(unreadable), seconds: 3, levels });
    expect(new Uint8Array(await kept!.data.arrayBuffer())).toEqual(unreadable);
  });

  it.each([
    ["0.4 s long", { data: blob(webm()), seconds: 0.4 }],
    ["empty", { data: new Blob([]), seconds: 3 }],
    ["larger than 25 MiB", { data: new Blob([webm(), new Uint8Array(26_214_400)]), seconds: 3 }],
    ["not WebM or MP4", { data: blob(ascii("%PDF-1.7 and more bytes")), seconds: 3 }],
  ])("is dropped when %s", async (_, recording) => {
    expect(await voiceNoteOf({ ...recording, levels })).toBeNull();
  });
});
