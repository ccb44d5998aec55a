import { useEffect, useState } from "preact/hooks";
import type { MediaFile } from "../../app";
import { pageMedia } from "../../app";

export type PhotoState = { kind: "idle" } | { kind: "loading" } | { kind: "ready"; blob: Blob } | { kind: "failed"; problem: string | null };

/** A photo of the page's cache: drawn at once when cached, loaded by itself when the rule allows, else on `load`. */
export function usePhoto(file: MediaFile): { state: PhotoState; load: () => void } {
  const media = pageMedia();
  const [state, setState] = useState<PhotoState>(() => {
    const cached = media.cachedPhoto(file);
    return cached ? { kind: "ready", blob: cached } : { kind: "idle" };
  });
  const [attempt, setAttempt] = useState(() => (media.loadsByItself(file) ? 1 : 0));

  useEffect(() => {
    if (attempt === 0 || state.kind === "ready") return;
    let current = true;
    setState({ kind: "loading" });
    media.loadPhoto(file).then(
      (blob) => current && setState({ kind: "ready", blob }),
      (failure: unknown) => current && setState({ kind: "failed", problem: media.failureText(failure, "") || null }),
    );
    return () => void (current = false);
    // A new attempt (or another file) loads again; the state it sets must not start another.
  }, [attempt, file.fileId]);

  return { state, load: () => setAttempt((n) => n + 1) };
}
