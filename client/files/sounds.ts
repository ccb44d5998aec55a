// The short sounds that announce new messages, synthesised with Web Audio from a table of tones.

export interface Tone {
  /** Seconds after the sound's start. */
  start: number;
  length: number;
  frequency: number;
  /** The frequency the tone slides to (exponentially) by its end. */
  to?: number;
  wave?: "sine" | "triangle";
  /** Adds overtones at 2.76 and 5.4 times the frequency. */
  bell?: boolean;
  volume?: number;
}

export const SOUND_IDS = ["ping", "chime", "glass", "note", "pop", "drop", "none"] as const;
export type SoundId = (typeof SOUND_IDS)[number];

export const SOUND_LABELS: Readonly<Record<SoundId, string>> = {
  ping: "Ping",
  chime: "Chime",
  glass: "Glass",
  note: "Note",
  pop: "Pop",
  drop: "Drop",
  none: "None",
};

export const SOUNDS: Readonly<Record<SoundId, readonly Tone[]>> = {
  ping: [
    { start: 0, length: 0.42, frequency: 1318.5, bell: true },
    { start: 0.085, length: 0.6, frequency: 1975.5, bell: true, volume: 0.8 },
  ],
  chime: [
    { start: 0, length: 0.5, frequency: 1046.5, wave: "triangle" },
    { start: 0.07, length: 0.5, frequency: 1318.5, wave: "triangle" },
    { start: 0.14, length: 0.7, frequency: 1568, wave: "triangle" },
  ],
  glass: [{ start: 0, length: 1.1, frequency: 2093, bell: true, volume: 0.7 }],
  note: [{ start: 0, length: 0.45, frequency: 987.8, wave: "triangle", volume: 0.9 }],
  pop: [{ start: 0, length: 0.09, frequency: 620, to: 260, volume: 1 }],
  drop: [
    { start: 0, length: 0.16, frequency: 1400, to: 520 },
    { start: 0.15, length: 0.12, frequency: 1100, to: 480, volume: 0.35 },
  ],
  none: [],
};

export const isSoundId = (value: unknown): value is SoundId => typeof value === "string" && (SOUND_IDS as readonly string[]).includes(value);

/** Outside a preview, at most one sound plays per this many milliseconds. */
export const SOUND_GAP_MS = 700;
const START_DELAY = 0.01;
const SILENT = 0.0001;
const PEAK = 0.22;
const ATTACK = 0.006;
const RELEASE_TAIL = 0.02;
const OVERTONES = [
  { ratio: 2.76, gain: 0.25 },
  { ratio: 5.4, gain: 0.08 },
];

/** Answers whether a sound may play now: the first after a quiet gap of `gapMs`. */
export function soundGate(gapMs: number = SOUND_GAP_MS): (now: number) => boolean {
  let last = -Infinity;
  return (now) => {
    if (now - last < gapMs) return false;
    last = now;
    return true;
  };
}

export type AudioOutput = Pick<BaseAudioContext, "currentTime" | "destination" | "createOscillator" | "createGain"> & {
  readonly state: string;
  resume(): Promise<void>;
};

/** Schedules the tones on `output`, `at` seconds on its clock. */
export function scheduleTones(output: AudioOutput, tones: readonly Tone[], at: number): void {
  for (const tone of tones) {
    const start = at + tone.start;
    const end = start + tone.length;
    const envelope = output.createGain();
    envelope.gain.setValueAtTime(SILENT, start);
    envelope.gain.exponentialRampToValueAtTime(PEAK * (tone.volume ?? 1), start + ATTACK);
    envelope.gain.exponentialRampToValueAtTime(SILENT, end);
    envelope.connect(output.destination);
    const voices = [{ ratio: 1, gain: 1 }, ...(tone.bell ? OVERTONES : [])];
    for (const voice of voices) {
      const oscillator = output.createOscillator();
      oscillator.type = tone.wave ?? "sine";
      oscillator.frequency.setValueAtTime(tone.frequency * voice.ratio, start);
      if (tone.to !== undefined) oscillator.frequency.exponentialRampToValueAtTime(tone.to * voice.ratio, end);
      if (voice.gain === 1) oscillator.connect(envelope);
      else {
        const level = output.createGain();
        level.gain.setValueAtTime(voice.gain, start);
        oscillator.connect(level).connect(envelope);
      }
      oscillator.start(start);
      oscillator.stop(end + RELEASE_TAIL);
    }
  }
}

export interface SoundPlayer {
  /** Plays a sound; outside a preview at most one per 700 ms. */
  playSound(id: SoundId, preview?: boolean): void;
  /** Prepares the audio output; browsers allow that only during a pointer or key press. */
  unlockAudio(): void;
}

export function createSoundPlayer(openOutput: () => AudioOutput | null, now: () => number = Date.now): SoundPlayer {
  let output: AudioOutput | null = null;
  const gate = soundGate();
  const ready = (): AudioOutput | null => {
    output ??= openOutput();
    if (output?.state === "suspended") void output.resume().catch(() => undefined);
    return output;
  };
  return {
    playSound(id, preview = false) {
      const tones = SOUNDS[id];
      if (tones.length === 0 || (!preview && !gate(now()))) return;
      const out = ready();
      if (out) scheduleTones(out, tones, out.currentTime + START_DELAY);
    },
    unlockAudio() {
      ready();
    },
  };
}

/** The page's audio output, or null where Web Audio is missing or refuses to start. */
export function pageAudioOutput(): AudioOutput | null {
  try {
    return typeof AudioContext === "undefined" ? null : new AudioContext();
  } catch {
    return null;
  }
}
