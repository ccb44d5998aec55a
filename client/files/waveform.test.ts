import { describe, expect, it } from "vitest";
import { decodeWave, encodeWave, levelOf, playerBarHeight, recordingBarHeight, waveformOf } from "./waveform";

describe("recording levels", () => {
  it.each([
    ["silence", new Uint8Array(256).fill(128), 0],
    ["a quiet square wave", Uint8Array.from({ length: 256 }, (_, i) => (i % 2 ? 128 + 16 : 128 - 16)), 0.375],
    ["a full swing, capped", Uint8Array.from({ length: 256 }, (_, i) => (i % 2 ? 255 : 0)), 1],
  ])("%s", (_, samples, level) => {
    expect(levelOf(samples)).toBeCloseTo(level, 6);
  });
});

describe("waveform", () => {
  it("scales against the loudest level", () => {
    const wave = waveformOf(Array.from({ length: 64 }, (_, i) => (i === 10 ? 0.5 : 0.25)));
    expect(wave[10]).toBe(255);
    expect(wave[0]).toBe(128);
  });

  it("scales levels all below 0.05 against 0.05, and silence to zeros", () => {
    expect([...waveformOf(new Array<number>(64).fill(0.01))]).toEqual(new Array(64).fill(51));
    expect([...waveformOf(new Array<number>(500).fill(0))]).toEqual(new Array(64).fill(0));
    expect([...waveformOf([])]).toEqual(new Array(64).fill(0));
  });

  it("takes the loudest of each slice when there are more levels than bars", () => {
    // 128 levels: bar i covers levels 2i and 2i + 1.
    const levels = Array.from({ length: 128 }, (_, i) => (i === 77 ? 1 : 0));
    const wave = waveformOf(levels);
    expect(wave[38]).toBe(255);
    expect([...wave].filter((v) => v > 0)).toHaveLength(1);
  });

  it("repeats levels over several bars when there are fewer levels than bars", () => {
    const wave = waveformOf([0.2, 1]);
    expect([...wave.slice(0, 32)]).toEqual(new Array(32).fill(51));
    expect([...wave.slice(32)]).toEqual(new Array(32).fill(255));
  });

  it("travels as 86 base64url characters and reads back only at 64 bytes", () => {
    const wave = Uint8Array.from({ length: 64 }, (_, i) => i * 4);
    const text = encodeWave(wave);
    expect(text).toMatch(/^[A-Za-z0-9_-]{86}$/);
    expect(decodeWave(text)).toEqual(wave);
    expect(decodeWave(encodeWave(new Uint8Array(63)))).toBeNull();
    expect(decodeWave("%%%")).toBeNull();
    expect(decodeWave(undefined)).toBeNull();
  });

  it.each([
    [playerBarHeight(0), 12],
    [playerBarHeight(255), 100],
    [playerBarHeight(51), 20],
    [recordingBarHeight(0.01), 8],
    [recordingBarHeight(0.5), 50],
  ])("bar height %d is %d %%", (height, expected) => {
    expect(height).toBeCloseTo(expected, 6);
  });
});
