// A voice note in a message: play and pause, its waveform (a tap jumps there, mirrored in
// right-to-left pages), the time and the speed. Only one voice note plays at a time.
import { useEffect, useRef, useState } from "preact/hooks";
import type { MediaFile } from "../../app";
import { decodeWave, pageMedia, playerBarHeight } from "../../app";
import { formatNumber, t } from "../i18n";
import { clockText } from "./clock";
import { MediaIcon } from "./icons";

const SPEEDS = [1, 1.5, 2] as const;
const BARS = 64;
const STEP_SECONDS = 5;

type Loading = { kind: "idle" } | { kind: "loading" } | { kind: "failed"; problem: string | null };

export function VoicePlayer(props: { file: MediaFile }) {
  const { file } = props;
  const media = pageMedia();
  const duration = file.dur ?? 0;
  const wave = decodeWave(file.wave);
  const audio = useRef<HTMLAudioElement | null>(null);
  const release = useRef<(() => void) | null>(null);
  const [loading, setLoading] = useState<Loading>({ kind: "idle" });
  const [playing, setPlaying] = useState(false);
  const [started, setStarted] = useState(false);
  const [position, setPosition] = useState(0);
  const [speed, setSpeed] = useState<(typeof SPEEDS)[number]>(1);

  useEffect(
    () => () => {
      release.current?.();
      const element = audio.current;
      if (!element) return;
      element.pause();
      URL.revokeObjectURL(element.src);
    },
    [],
  );

  const pause = () => {
    audio.current?.pause();
    release.current?.();
    release.current = null;
  };

  // The first play downloads the note (through the cache) and keeps one audio element for it.
  const element = async (): Promise<HTMLAudioElement | null> => {
    if (audio.current) return audio.current;
    setLoading({ kind: "loading" });
    try {
      const blob = await media.loadVoice(file);
      const created = new Audio(URL.createObjectURL(blob));
      created.ontimeupdate = () => setPosition(created.currentTime);
      created.onplay = () => setPlaying(true);
      created.onpause = () => setPlaying(false);
      created.onended = () => {
        setPosition(0);
        release.current?.();
        release.current = null;
      };
      audio.current = created;
      setLoading({ kind: "idle" });
      return created;
    } catch (failure) {
      setLoading({ kind: "failed", problem: media.failureText(failure, "") || null });
      return null;
    }
  };

  const play = async (from?: number) => {
    const playable = await element();
    if (!playable) return;
    if (from !== undefined) playable.currentTime = from;
    playable.playbackRate = speed;
    release.current = media.claimPlayback(pause);
    setStarted(true);
    await playable.play().catch(() => setLoading({ kind: "failed", problem: null }));
  };

  const seek = (fraction: number) => {
    const to = Math.min(Math.max(fraction, 0), 1) * duration;
    setPosition(to);
    setStarted(true);
    if (playing && audio.current) audio.current.currentTime = to;
    else void play(to);
  };

  const onWaveClick = (event: MouseEvent) => {
    const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
    const rtl = getComputedStyle(event.currentTarget as Element).direction === "rtl";
    const from = rtl ? box.right - event.clientX : event.clientX - box.left;
    seek(box.width > 0 ? from / box.width : 0);
  };

  const onWaveKey = (event: KeyboardEvent) => {
    const rtl = getComputedStyle(event.currentTarget as Element).direction === "rtl";
    const forward = event.key === (rtl ? "ArrowLeft" : "ArrowRight");
    const back = event.key === (rtl ? "ArrowRight" : "ArrowLeft");
    if (!forward && !back) return;
    event.preventDefault();
    if (duration > 0) seek((position + (forward ? STEP_SECONDS : -STEP_SECONDS)) / duration);
  };

  const nextSpeed = () => {
    const next = SPEEDS[(SPEEDS.indexOf(speed) + 1) % SPEEDS.length]!;
    setSpeed(next);
    if (audio.current) audio.current.playbackRate = next;
  };

  const shownTime = clockText(started ? position : duration);
  const played = duration > 0 ? position / duration : 0;

  return (
    <div role="group" class="media-voice" aria-label={t("Voice message, {time}", { time: clockText(duration) })}>
      <button
        type="button"
        class="media-voice-play"
        aria-label={playing ? t("Pause voice message") : t("Play voice message")}
        disabled={loading.kind === "loading"}
        onClick={() => (playing ? pause() : void play())}
      >
        <MediaIcon name={playing ? "pause" : "play"} />
      </button>
      <div
        role="slider"
        tabIndex={0}
        class="media-voice-wave"
        aria-label={t("Jump to a moment")}
        aria-valuemin={0}
        aria-valuemax={Math.round(duration)}
        aria-valuenow={Math.round(position)}
        aria-valuetext={clockText(position)}
        onClick={onWaveClick}
        onKeyDown={onWaveKey}
      >
        {Array.from({ length: BARS }, (_, i) => (
          <span
            key={i}
            class={(i + 0.5) / BARS <= played ? "media-voice-bar media-voice-bar-played" : "media-voice-bar"}
            style={{ blockSize: `${wave ? playerBarHeight(wave[i]!) : playerBarHeight(0)}%` }}
          />
        ))}
      </div>
      <span class="media-voice-time">{shownTime}</span>
      <button type="button" class="media-voice-speed" aria-label={t("Playback speed {n}×", { n: formatNumber(speed) })} onClick={nextSpeed}>
        {formatNumber(speed)}×
      </button>
      {loading.kind === "failed" && (
        <span role="alert" class="media-problem">
          {loading.problem ? t(loading.problem) : t("Could not load this voice message.")}
        </span>
      )}
    </div>
  );
}
