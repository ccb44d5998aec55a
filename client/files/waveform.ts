// The waveform of a voice note: levels metered while recording, scaled into 64 bytes that travel
// in the message, and the bar heights the recorder and the player draw.
import { fromBase64Url, toBase64Url } from "../platform/bytes";

export const WAVE_BARS = 64;
/** The quietest loudest level a waveform is scaled against, so near-silence stays low. */
const LEVEL_FLOOR = 0.05;

/** The level of one time-domain frame (bytes around 128): 3 × its root mean square, at most 1. */
export function levelOf(samples: Uint8Array): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  // 128 is the zero line, so a silent frame gives exactly 0.
  for (const sample of samples) sum += ((sample - 128) / 128) ** 2;
  return Math.min(1, 3 * Math.sqrt(sum / samples.length));
}

/** 64 values 0 to 255: the loudest level of each slice, against the loudest level overall. */
export function waveformOf(levels: readonly number[]): Uint8Array {
  const wave = new Uint8Array(WAVE_BARS);
  const n = levels.length;
  if (n === 0) return wave;
  const scale = Math.max(LEVEL_FLOOR, ...levels);
  for (let i = 0; i < WAVE_BARS; i++) {
    const start = Math.floor((i * n) / WAVE_BARS);
    const end = Math.max(start + 1, Math.floor(((i + 1) * n) / WAVE_BARS));
    const loudest = Math.max(...levels.slice(start, end));
    wave[i] = Math.round(Math.min(1, loudest / scale) * 255);
  }
  return wave;
}

export const encodeWave = (wave: Uint8Array): string => toBase64Url(wave);

/** The 64 values of a message's `wave`, or null (drawn as a flat line) for anything else. */
export function decodeWave(text: string | undefined): Uint8Array | null {
  if (text === undefined) return null;
  try {
    const wave = fromBase64Url(text);
    return wave.length === WAVE_BARS ? wave : null;
  } catch {
    return null;
  }
}

/** A player bar's height in percent. */
export const playerBarHeight = (value: number): number => Math.max(12, (value / 255) * 100);

/** A recording bar's height in percent, for a level of 0 to 1. */
export const recordingBarHeight = (level: number): number => Math.max(8, level * 100);
