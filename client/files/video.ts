// Strips metadata boxes from MP4/QuickTime files in place of length and refuses videos that carry a
// location track. Only box headers are interpreted; media data is copied untouched.
import { NotAllowed } from "./errors";
import { msg } from "../platform/text";

const MAX_METADATA_BOX = 67_108_864;
const MAX_DEPTH = 8;
const NEUTRALISED = new Set(["udta", "meta", "uuid"]);
const CONTAINERS = new Set(["trak", "mdia", "minf", "stbl"]);
const LOCATION_ENTRIES = new Set(["gpmd", "djmd", "camm", "gps "]);
const LOCATION_HANDLERS = new Set(["gps ", "camm"]);

export const VIDEO_UNREADABLE = msg("This video could not be read.");
export const VIDEO_HAS_LOCATION = msg("This video has a location track, so it can’t be sent. Export it without location first.");

interface Box {
  type: string;
  start: number;
  headerSize: number;
  end: number;
}

const unreadable = () => new NotAllowed(VIDEO_UNREADABLE);

function type4(bytes: Uint8Array, at: number): string {
  return String.fromCharCode(bytes[at]!, bytes[at + 1]!, bytes[at + 2]!, bytes[at + 3]!);
}

// Reads the box header at `at` within [.., limit); sizes beyond 2^53 cannot occur in a real file.
function readBox(bytes: Uint8Array, view: DataView, at: number, limit: number): Box {
  if (limit - at < 8) throw unreadable();
  let size = view.getUint32(at);
  const type = type4(bytes, at + 4);
  let headerSize = 8;
  if (size === 1) {
    if (limit - at < 16) throw unreadable();
    size = Number(view.getBigUint64(at + 8));
    headerSize = 16;
  } else if (size === 0) {
    size = limit - at;
  }
  if (size < headerSize || at + size > limit) throw unreadable();
  return { type, start: at, headerSize, end: at + size };
}

function neutralise(out: Uint8Array, box: Box): void {
  out.set([0x66, 0x72, 0x65, 0x65], box.start + 4); // "free"
  out.fill(0, box.start + box.headerSize, box.end);
}

function checkSampleEntries(bytes: Uint8Array, view: DataView, box: Box): void {
  // stsd: version/flags (4), entry count (4), then sample entries as boxes.
  const body = box.start + box.headerSize;
  if (box.end - body < 8) throw unreadable();
  const count = view.getUint32(body + 4);
  let at = body + 8;
  for (let i = 0; i < count && at < box.end; i++) {
    const entry = readBox(bytes, view, at, box.end);
    if (LOCATION_ENTRIES.has(entry.type)) throw new NotAllowed(VIDEO_HAS_LOCATION);
    at = entry.end;
  }
}

function walk(bytes: Uint8Array, view: DataView, out: Uint8Array, from: number, to: number, depth: number): void {
  if (depth > MAX_DEPTH) throw unreadable();
  for (let at = from; at < to;) {
    const box = readBox(bytes, view, at, to);
    if (NEUTRALISED.has(box.type)) neutralise(out, box);
    else if (CONTAINERS.has(box.type)) walk(bytes, view, out, box.start + box.headerSize, box.end, depth + 1);
    else if (box.type === "stsd") checkSampleEntries(bytes, view, box);
    else if (box.type === "hdlr") {
      const handlerAt = box.start + box.headerSize + 8;
      if (handlerAt + 4 > box.end) throw unreadable();
      if (LOCATION_HANDLERS.has(type4(bytes, handlerAt))) throw new NotAllowed(VIDEO_HAS_LOCATION);
    }
    at = box.end;
  }
}

// Only the top-level box headers and the metadata boxes are read into memory; media data stays
// in the file and is passed on as slices of it, so a 200 MiB video is never copied whole.
export async function cleanVideo(file: Blob): Promise<Blob> {
  const parts: BlobPart[] = [];
  let moovCount = 0;
  try {
    for (let at = 0; at < file.size;) {
      const head = new Uint8Array(await file.slice(at, at + 16).arrayBuffer());
      // Offsets of `box` count from its own start.
      const box = readBox(head, new DataView(head.buffer), 0, file.size - at);
      if (box.type === "moov" || box.type === "uuid") {
        if (box.end > MAX_METADATA_BOX) throw unreadable();
        const bytes = new Uint8Array(await file.slice(at, at + box.end).arrayBuffer());
        if (box.type === "uuid") neutralise(bytes, box);
        else {
          moovCount++;
          walk(bytes, new DataView(bytes.buffer), bytes, box.headerSize, box.end, 1);
        }
        parts.push(bytes);
      } else {
        parts.push(file.slice(at, at + box.end));
      }
      at += box.end;
    }
  } catch (error) {
    if (error instanceof NotAllowed) throw error;
    throw unreadable();
  }
  if (moovCount !== 1) throw unreadable();
  return new Blob(parts, { type: file.type || "video/mp4" });
}
