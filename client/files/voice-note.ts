// The rules of a voice recording: its format, its clock with pauses, its limits, and what a
// finished recording becomes (or why it is dropped).
import { msg } from "../platform/text";
import { MAX_AUDIO_BYTES, MAX_VOICE_SECONDS } from "./kinds";
import type { PreparedAttachment } from "./prepare";
import { detectKind } from "./sniff";
import { cleanVideo } from "./video";
import { encodeWave, waveformOf } from "./waveform";

export const RECORDING_TYPES = ["audio/webm;codecs=opus", "audio/mp4;codecs=mp4a.40.2", "audio/mp4", "audio/webm"] as const;
export const RECORDING_BITS_PER_SECOND = 32_000;
export const RECORDING_SLICE_MS = 250;
export const LEVEL_EVERY_MS = 100;
/** A recording left paused this long is discarded. */
export const PAUSE_LIMIT_MS = 600_000;
const SHORTEST_SECONDS = 0.5;
const DETECTED_HEAD = 64;

export const CANNOT_RECORD = msg("This browser can’t record voice messages.");
export const NO_MICROPHONE = msg("No microphone found.");
export const MICROPHONE_BLOCKED = msg("The microphone is blocked. Allow {app} in your device’s privacy settings.");
export const MICROPHONE_FAILED = msg("The microphone could not start. Close other apps that use it, then try again.");
export const HOLD_LONGER = msg("Hold longer to record a voice message.");

/** Recording could not start; the message is shown to the user. */
export class RecordingProblem extends Error {
  override name = "RecordingProblem";
}

/** The first recording format the recorder supports, or "" for its default. */
export function recordingType(isTypeSupported: (type: string) => boolean): string {
  return RECORDING_TYPES.find((type) => isTypeSupported(type)) ?? "";
}

/** What a failure to open the microphone tells the user. */
export function microphoneProblem(failure: unknown): string {
  const name = failure instanceof Error || (typeof failure === "object" && failure !== null) ? String((failure as { name?: unknown }).name) : "";
  if (name === "NotFoundError" || name === "DevicesNotFoundError" || name === "OverconstrainedError") return NO_MICROPHONE;
  if (name === "NotAllowedError" || name === "PermissionDeniedError" || name === "SecurityError") return MICROPHONE_BLOCKED;
  return MICROPHONE_FAILED;
}

/** Recorded time: from the start to now (or to the pause), without the time spent paused. */
export class RecordingClock {
  private pausedAt: number | null = null;
  private pausedTotal = 0;

  constructor(private readonly startedAt: number) {}

  get paused(): boolean {
    return this.pausedAt !== null;
  }

  pause(now: number): void {
    this.pausedAt ??= now;
  }

  resume(now: number): void {
    if (this.pausedAt === null) return;
    this.pausedTotal += now - this.pausedAt;
    this.pausedAt = null;
  }

  recordedMs(now: number): number {
    return (this.pausedAt ?? now) - this.startedAt - this.pausedTotal;
  }

  /** What a recording reaching a limit does: sent at 900 s, discarded after 10 minutes paused. */
  limit(now: number): "send" | "discard" | null {
    if (this.pausedAt !== null && now - this.pausedAt >= PAUSE_LIMIT_MS) return "discard";
    return this.recordedMs(now) >= MAX_VOICE_SECONDS * 1000 ? "send" : null;
  }
}

export interface FinishedRecording {
  data: Blob;
  seconds: number;
  levels: readonly number[];
}

/** The voice attachment of a finished recording, or null when it is too short, empty, too large or not WebM or MP4. */
export async function voiceNoteOf(recording: FinishedRecording): Promise<PreparedAttachment | null> {
  const seconds = Math.min(MAX_VOICE_SECONDS, recording.seconds);
  const { data } = recording;
  if (!(seconds >= SHORTEST_SECONDS) || data.size === 0 || data.size > MAX_AUDIO_BYTES) return null;
  const detected = detectKind(new Uint8Array(await data.slice(0, DETECTED_HEAD).arrayBuffer()));
  if (detected !== "video/webm" && detected !== "video/mp4") return null;
  const mp4 = detected === "video/mp4";
  let bytes: Blob = data;
  if (mp4) bytes = await cleanVideo(data).catch(() => data);
  const kind = mp4 ? "audio/mp4" : "audio/webm";
  return {
    kind,
    name: mp4 ? "voice.m4a" : "voice.weba",
    data: new Blob([bytes], { type: kind }),
    size: bytes.size,
    voice: true,
    dur: Math.round(seconds * 10) / 10,
    wave: encodeWave(waveformOf(recording.levels)),
  };
}
