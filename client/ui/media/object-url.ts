import { useEffect, useMemo } from "preact/hooks";

/** An object URL for the blob while the view shows it; revoked when the blob changes or the view goes. */
export function useObjectUrl(blob: Blob | null | undefined): string | null {
  const url = useMemo(() => (blob ? URL.createObjectURL(blob) : null), [blob]);
  useEffect(() => () => void (url && URL.revokeObjectURL(url)), [url]);
  return url;
}
