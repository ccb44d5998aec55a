// The composer's microphone: hold to record and release to send (slide toward the start to
// cancel), or tap (or Enter, Space) for hands-free recording with pause, listen, delete and send.
import { useEffect, useId, useRef, useState } from "preact/hooks";
import type { VoiceRecording } from "../../app";
import { brand, pageMedia, recordingBarHeight } from "../../app";
import { t } from "../i18n";
import { clockText } from "./clock";
import { MediaIcon } from "./icons";

const HOLD_AFTER_MS = 250;
const CANCEL_SLIDE_PX = 90;
const LISTEN_AFTER_MS = 150;
const HINT_MS = 2_500;
const PROBLEM_MS = 6_000;
const SHOWN_LEVELS = 40;

type Mode = "hold" | "locked";
type State = { kind: "idle" } | { kind: "starting"; mode: Mode } | { kind: "recording"; mode: Mode };

export interface VoiceRecorderProps {
  chatId: string;
  disabled?: boolean;
  /** The recording ended: sent, dropped or cancelled. */
  onDone?: () => void;
  /** A recording starts or ends, so the composer can give its bar the room. */
  onActive?: (active: boolean) => void;
}

export function VoiceRecorder(props: VoiceRecorderProps) {
  const media = pageMedia();
  const hintId = useId();
  const [state, setState] = useState<State>({ kind: "idle" });
  const [, setTick] = useState(0);
  const [listening, setListening] = useState(false);
  const [notice, setNotice] = useState<{ text: string; kind: "hint" | "problem" } | null>(null);
  const recording = useRef<VoiceRecording | null>(null);
  const holdTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const press = useRef<{ x: number; released: boolean } | null>(null);
  const listener = useRef<{ stop: () => void } | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Bumped by every end, so a start that completes after its recording was given up is stopped.
  const run = useRef(0);
  const latest = useRef(props);
  latest.current = props;

  const say = (text: string, kind: "hint" | "problem") => {
    if (noticeTimer.current !== null) clearTimeout(noticeTimer.current);
    setNotice({ text, kind });
    noticeTimer.current = setTimeout(() => setNotice(null), kind === "hint" ? HINT_MS : PROBLEM_MS);
  };

  const stopListening = () => {
    listener.current?.stop();
    listener.current = null;
    setListening(false);
  };

  const end = (): VoiceRecording | null => {
    run.current++;
    if (holdTimer.current !== null) clearTimeout(holdTimer.current);
    holdTimer.current = null;
    press.current = null;
    stopListening();
    const ended = recording.current;
    recording.current = null;
    setState({ kind: "idle" });
    return ended;
  };

  const cancel = () => {
    const ended = end();
    ended?.cancel();
    if (ended) latest.current.onDone?.();
  };

  const send = async () => {
    const ended = end();
    if (!ended) return;
    const chatId = latest.current.chatId;
    const note = await ended.finish();
    if (!note) say(t("Hold longer to record a voice message."), "hint");
    else {
      const problem = await media.sendVoice(chatId, note);
      if (problem) say(t(problem), "problem");
    }
    latest.current.onDone?.();
  };

  const begin = (mode: Mode) => {
    const mine = ++run.current;
    setNotice(null);
    setState({ kind: "starting", mode });
    media
      .startRecording({
        tick: () => setTick((n) => n + 1),
        limit: (outcome) => void (outcome === "send" ? send() : cancel()),
      })
      .then(
        (started) => {
          if (run.current !== mine) return started.cancel();
          recording.current = started;
          setState({ kind: "recording", mode });
          // Released while the microphone was opening: the (short) recording ends at once.
          if (mode === "hold" && press.current?.released) void send();
        },
        (failure: unknown) => {
          if (run.current !== mine) return;
          end();
          say(t(failure instanceof Error ? failure.message : String(failure), { app: brand.name }), "problem");
        },
      );
  };

  // Another chat, or recording no longer allowed: a running recording is given up.
  useEffect(() => cancel, [props.chatId]);
  useEffect(() => {
    if (props.disabled) cancel();
  }, [props.disabled]);
  useEffect(
    () => () => {
      if (noticeTimer.current !== null) clearTimeout(noticeTimer.current);
    },
    [],
  );

  const active = state.kind !== "idle";
  useEffect(() => latest.current.onActive?.(active), [active]);
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      cancel();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [active]);

  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0 || props.disabled || active) return;
    event.preventDefault();
    // The release and the slide arrive here even when the pointer leaves the button; a pointer
    // the browser no longer tracks has nothing to capture.
    try {
      (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
    } catch {
      // already released
    }
    press.current = { x: event.clientX, released: false };
    holdTimer.current = setTimeout(() => {
      holdTimer.current = null;
      begin("hold");
    }, HOLD_AFTER_MS);
  };

  const onPointerUp = () => {
    if (!press.current) return;
    press.current.released = true;
    if (holdTimer.current !== null) {
      clearTimeout(holdTimer.current);
      holdTimer.current = null;
      press.current = null;
      begin("locked");
    } else if (state.kind === "recording" && state.mode === "hold") void send();
  };

  const onPointerMove = (event: PointerEvent) => {
    if (!press.current || holdTimer.current !== null) return;
    const rtl = getComputedStyle(event.currentTarget as Element).direction === "rtl";
    const slid = rtl ? event.clientX - press.current.x : press.current.x - event.clientX;
    if (slid > CANCEL_SLIDE_PX) cancel();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if ((event.key !== "Enter" && event.key !== " ") || props.disabled || active) return;
    event.preventDefault();
    begin("locked");
  };

  const togglePause = async () => {
    const current = recording.current;
    if (!current) return;
    if (current.paused) {
      stopListening();
      current.resume();
    } else await current.pause();
    setTick((n) => n + 1);
  };

  const listen = () => {
    const current = recording.current;
    if (!current) return;
    if (listening) return stopListening();
    setListening(true);
    let audio: HTMLAudioElement | null = null;
    const timer = setTimeout(() => {
      audio = new Audio(URL.createObjectURL(current.recordedSoFar()));
      audio.onended = () => stopListening();
      void audio.play().catch(() => stopListening());
    }, LISTEN_AFTER_MS);
    const release = media.claimPlayback(() => stopListening());
    listener.current = {
      stop: () => {
        clearTimeout(timer);
        release();
        if (audio) {
          audio.pause();
          URL.revokeObjectURL(audio.src);
        }
      },
    };
  };

  const current = recording.current;
  const mode = state.kind === "idle" ? null : state.mode;
  const levels = current ? current.levels.slice(-SHOWN_LEVELS) : [];
  const paused = current?.paused === true;

  return (
    <div class="media-recorder">
      {active && (
        <div role="group" class="media-recording" aria-label={t("Recording")}>
          {mode === "locked" && (
            <button type="button" class="media-recording-button" aria-label={t("Delete recording")} title={t("Delete recording")} onClick={cancel}>
              <MediaIcon name="trash" />
            </button>
          )}
          <span class={paused ? "media-recording-dot media-recording-dot-paused" : "media-recording-dot"} aria-hidden="true" />
          <span role="timer" class="media-recording-time">
            {clockText((current?.recordedMs() ?? 0) / 1000)}
          </span>
          <span class="media-recording-levels" aria-hidden="true">
            {levels.map((level, i) => (
              <span key={i} class="media-recording-level" style={{ blockSize: `${recordingBarHeight(level)}%` }} />
            ))}
          </span>
          {mode === "hold" ? (
            <span class="media-recording-slide">{t("‹ Slide to cancel")}</span>
          ) : (
            <>
              {paused && (
                <button
                  type="button"
                  class="media-recording-button"
                  aria-label={listening ? t("Stop listening") : t("Listen to the recording")}
                  title={listening ? t("Stop listening") : t("Listen to the recording")}
                  onClick={listen}
                >
                  <MediaIcon name={listening ? "stop" : "listen"} />
                </button>
              )}
              <button
                type="button"
                class="media-recording-button"
                aria-label={paused ? t("Resume recording") : t("Pause recording")}
                title={paused ? t("Resume recording") : t("Pause recording")}
                disabled={!current}
                onClick={() => void togglePause()}
              >
                <MediaIcon name={paused ? "mic" : "pause"} />
              </button>
              <button
                type="button"
                class="media-recording-send"
                aria-label={t("Send voice message")}
                title={t("Send voice message")}
                disabled={!current}
                onClick={() => void send()}
              >
                <MediaIcon name="send" />
              </button>
            </>
          )}
        </div>
      )}
      {notice && (
        <span
          role={notice.kind === "problem" ? "alert" : "status"}
          class={notice.kind === "problem" ? "media-recorder-problem" : "media-recorder-hint"}
        >
          {notice.text}
        </span>
      )}
      {mode !== "locked" && (
        <button
          type="button"
          class={mode === "hold" ? "media-mic media-mic-holding" : "media-mic"}
          aria-label={t("Record voice message")}
          aria-describedby={hintId}
          title={t("Hold to record, or tap for hands-free")}
          disabled={props.disabled}
          onPointerDown={onPointerDown}
          onPointerUp={onPointerUp}
          onPointerCancel={cancel}
          onPointerMove={onPointerMove}
          onKeyDown={onKeyDown}
          onContextMenu={(event) => event.preventDefault()}
        >
          <MediaIcon name="mic" />
        </button>
      )}
      <span id={hintId} hidden>
        {t("Hold to record, or tap for hands-free")}
      </span>
    </div>
  );
}
