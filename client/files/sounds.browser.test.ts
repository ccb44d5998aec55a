import { describe, expect, it } from "vitest";
import type { AudioOutput, SoundId } from "./sounds";
import { SOUNDS, scheduleTones } from "./sounds";

// Each sound rendered by Chromium's own audio engine, offline: it sounds for as long as its
// tones last, then falls silent, and never clips.
const RATE = 48_000;

async function rendered(id: SoundId): Promise<Float32Array> {
  const context = new OfflineAudioContext(1, RATE * 1.5, RATE);
  scheduleTones(context as unknown as AudioOutput, SOUNDS[id], 0);
  return (await context.startRendering()).getChannelData(0);
}

const peakOf = (samples: Float32Array, from: number, to: number) =>
  samples.subarray(Math.floor(from * RATE), Math.floor(to * RATE)).reduce((peak, s) => Math.max(peak, Math.abs(s)), 0);

describe("rendered sounds", () => {
  it.each<[SoundId, number]>([
    ["ping", 0.685],
    ["chime", 0.84],
    ["glass", 1.1],
    ["note", 0.45],
    ["pop", 0.09],
    ["drop", 0.27],
  ])("%s sounds for %d s and is silent after", async (id, length) => {
    const samples = await rendered(id);
    expect(peakOf(samples, 0, 0.05)).toBeGreaterThan(0.05);
    expect(peakOf(samples, 0, length)).toBeLessThanOrEqual(0.35);
    expect(peakOf(samples, length + 0.03, 1.5)).toBeLessThan(0.001);
  });
});
