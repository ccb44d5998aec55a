// Records a voice note from the microphone: the media recorder collects the data, an analyser
// meters the level every 100 ms for the waveform, and the clock's limits end the recording.
import type { PreparedAttachment } from "./prepare";
import {
  CANNOT_RECORD,
  LEVEL_EVERY_MS,
  RECORDING_BITS_PER_SECOND,
  RECORDING_SLICE_MS,
  RecordingClock,
  RecordingProblem,
  microphoneProblem,
  recordingType,
  voiceNoteOf,
} from "./voice-note";
import { levelOf } from "./waveform";

export interface VoiceRecording {
  /** One level (0 to 1) per 100 ms recorded. */
  readonly levels: readonly number[];
  readonly paused: boolean;
  recordedMs(): number;
  /** Pauses and flushes the data recorded so far. */
  pause(): Promise<void>;
  resume(): void;
  /** What was recorded up to now, to listen to while paused. */
  recordedSoFar(): Blob;
  /** Stops; the voice attachment, or null when the recording is dropped. */
  finish(): Promise<PreparedAttachment | null>;
  cancel(): void;
}

export interface RecordingWatch {
  /** A level was metered (or the paused time went on). */
  tick(): void;
  /** 900 s were recorded ("send"), or the recording stayed paused for 10 minutes ("discard"). */
  limit(outcome: "send" | "discard"): void;
}

/** Opens the microphone and starts recording; fails with `RecordingProblem` and the user's text. */
export async function startVoiceRecording(watch: RecordingWatch, now: () => number = Date.now): Promise<VoiceRecording> {
  if (typeof navigator === "undefined" || !navigator.mediaDevices?.getUserMedia || typeof MediaRecorder === "undefined") {
    throw new RecordingProblem(CANNOT_RECORD);
  }
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
  } catch (failure) {
    throw new RecordingProblem(microphoneProblem(failure));
  }
  let recorder: MediaRecorder;
  let audio: AudioContext;
  try {
    const mimeType = recordingType((type) => MediaRecorder.isTypeSupported(type));
    recorder = new MediaRecorder(stream, { ...(mimeType ? { mimeType } : {}), audioBitsPerSecond: RECORDING_BITS_PER_SECOND });
    audio = new AudioContext();
  } catch (failure) {
    stream.getTracks().forEach((track) => track.stop());
    throw new RecordingProblem(microphoneProblem(failure));
  }
  // Made after the microphone opened, so outside the press that started it: it may start suspended.
  void audio.resume().catch(() => undefined);
  const analyser = audio.createAnalyser();
  analyser.fftSize = 512;
  audio.createMediaStreamSource(stream).connect(analyser);
  const frame = new Uint8Array(analyser.frequencyBinCount);

  const chunks: Blob[] = [];
  const flushed: (() => void)[] = [];
  recorder.ondataavailable = (event) => {
    if (event.data.size > 0) chunks.push(event.data);
    flushed.splice(0).forEach((done) => done());
  };
  const levels: number[] = [];
  const clock = new RecordingClock(now());
  recorder.start(RECORDING_SLICE_MS);

  const meter = setInterval(() => {
    if (!clock.paused) {
      analyser.getByteTimeDomainData(frame);
      levels.push(levelOf(frame));
    }
    const limit = clock.limit(now());
    if (limit) watch.limit(limit);
    else watch.tick();
  }, LEVEL_EVERY_MS);

  let ended = false;
  const end = (): Promise<void> => {
    ended = true;
    clearInterval(meter);
    const stopped = new Promise<void>((resolve) => {
      if (recorder.state === "inactive") return resolve();
      recorder.addEventListener("stop", () => resolve(), { once: true });
      recorder.stop();
    });
    return stopped.finally(() => {
      stream.getTracks().forEach((track) => track.stop());
      void audio.close().catch(() => undefined);
    });
  };

  return {
    levels,
    get paused() {
      return clock.paused;
    },
    recordedMs: () => clock.recordedMs(now()),
    pause() {
      if (ended || clock.paused) return Promise.resolve();
      clock.pause(now());
      recorder.pause();
      const data = new Promise<void>((resolve) => flushed.push(resolve));
      recorder.requestData();
      return data;
    },
    resume() {
      if (ended || !clock.paused) return;
      clock.resume(now());
      recorder.resume();
    },
    recordedSoFar: () => new Blob(chunks, { type: recorder.mimeType }),
    async finish() {
      if (ended) return null;
      const seconds = clock.recordedMs(now()) / 1000;
      await end();
      return voiceNoteOf({ data: new Blob(chunks, { type: recorder.mimeType }), seconds, levels });
    },
    cancel() {
      if (!ended) void end();
    },
  };
}
