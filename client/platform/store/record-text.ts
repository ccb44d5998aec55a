import { concatBytes, fromBase64, fromUtf8, randomBytes, toBase64Ascii, toBase64Url, utf8 } from "../bytes";
import type { Bytes } from "../bytes";
import { decodeRecord, encodeRecord } from "./record";
import type { VaultRecord } from "./record";

/** A device state of the record last written or read, with its base64 text (made when first asked for). */
interface KnownState {
  readonly bytes: Bytes;
  readonly length: number;
  text(): string;
}

function known(bytes: Bytes, text: () => string, length: number): KnownState {
  let made: string | null = null;
  return { bytes, length, text: () => (made ??= text()) };
}

/**
 * The record's UTF-8 JSON text, byte for byte what JSON.stringify of its stored members gives.
 * Device states are nearly all of it and every device step writes one and reads it back, so they
 * take a shorter way: written as base64 digits straight into the output bytes (no string of
 * hundreds of kilobytes to escape-scan and encode again), and remembered, so that reading back
 * the text just written is a comparison instead of a decode.
 */
export class RecordText {
  private states: KnownState[] = [];

  /** `mark` starts the stand-ins for device states while the other members are stringified. */
  constructor(private readonly mark = `~state:${toBase64Url(randomBytes(9))}:`) {}

  toJson(record: VaultRecord): Bytes {
    const states: Bytes[] = [];
    const withStandIns = encodeRecord(record, (state) => (state === null ? null : `${this.mark}${states.push(state.slice()) - 1}~`));
    const text = JSON.stringify(withStandIns);
    const places = this.placesOf(text, states.length);
    if (!places) {
      // Some other member happens to hold a stand-in's text: take the plain way.
      this.states = [];
      return utf8(JSON.stringify(encodeRecord(record)));
    }
    const parts: Uint8Array[] = [];
    const written: KnownState[] = [];
    let from = 0;
    for (const { at, length, state } of places) {
      const digits = toBase64Ascii(states[state]!);
      parts.push(utf8(text.slice(from, at)), digits);
      written.push(known(states[state]!, () => fromUtf8(digits), digits.length));
      from = at + length;
    }
    parts.push(utf8(text.slice(from)));
    this.states = written;
    return concatBytes(...parts);
  }

  fromJson(json: Uint8Array): VaultRecord {
    const read: KnownState[] = [];
    const record = decodeRecord(JSON.parse(fromUtf8(json)) as unknown, (stored) => {
      if (typeof stored !== "string") return null;
      const state = this.states.find((s) => s.length === stored.length && s.text() === stored) ?? known(fromBase64(stored), () => stored, stored.length);
      read.push(state);
      return state.bytes.slice();
    });
    this.states = read;
    return record;
  }

  /** Drops the remembered states (their bytes hold the device's private keys), as the vault locks. */
  forget(): void {
    for (const state of this.states) state.bytes.fill(0);
    this.states = [];
  }

  /** Where each stand-in's text sits between its quotes, in text order; null unless each is there exactly once. */
  private placesOf(text: string, count: number): { at: number; length: number; state: number }[] | null {
    const places = [];
    for (let state = 0; state < count; state++) {
      const quoted = `"${this.mark}${state}~"`;
      const at = text.indexOf(quoted);
      if (at < 0 || text.indexOf(quoted, at + 1) >= 0) return null;
      places.push({ at: at + 1, length: quoted.length - 2, state });
    }
    return places.sort((a, b) => a.at - b.at);
  }
}
