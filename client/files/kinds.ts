// Kinds of file that can be sent, their canonical extensions and the size limits that depend on kind.

const KINDS = [
  "image/jpeg",
  "image/png",
  "image/webp",
  "video/mp4",
  "video/quicktime",
  "video/webm",
  "audio/webm",
  "audio/mp4",
  "application/pdf",
  "application/zip",
] as const;

export type Kind = (typeof KINDS)[number];

const EXTENSIONS: Record<Kind, string> = {
  "image/jpeg": "jpg",
  "image/png": "png",
  "image/webp": "webp",
  "video/mp4": "mp4",
  "video/quicktime": "mov",
  "video/webm": "webm",
  "audio/webm": "weba",
  "audio/mp4": "m4a",
  "application/pdf": "pdf",
  "application/zip": "zip",
};

export const MAX_FILE_BYTES_CEILING = 4 * 1024 ** 3;
export const DEFAULT_MAX_FILE_BYTES = 268_435_456;
export const MAX_VIDEO_BYTES = 209_715_200;
export const MAX_AUDIO_BYTES = 26_214_400;
export const MAX_VOICE_SECONDS = 900;
export const MAX_FILES_PER_MESSAGE = 10;

export function isKind(value: unknown): value is Kind {
  return typeof value === "string" && (KINDS as readonly string[]).includes(value);
}

export function extensionOf(kind: Kind): string {
  return EXTENSIONS[kind];
}

export const isImageKind = (kind: Kind): boolean => kind.startsWith("image/");
export const isVideoKind = (kind: Kind): boolean => kind.startsWith("video/");
export const isAudioKind = (kind: Kind): boolean => kind.startsWith("audio/");

// A voice note's container is detected as video; the declared audio kind is accepted for it.
export function kindsMatch(detected: Kind, declared: Kind): boolean {
  return detected === declared || (declared === "audio/webm" && detected === "video/webm") || (declared === "audio/mp4" && detected === "video/mp4");
}
