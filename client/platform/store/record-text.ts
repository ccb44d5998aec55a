import { concatBytes, differingRange, fromBase64, fromUtf8, randomBytes, toBase64Ascii, toBase64Url, utf8 } from "../bytes";
import type { Bytes } from "../bytes";
import { decodeRecord, encodeRecord } from "./record";
import type { VaultRecord } from "./record";

/**
 * A device state of the record last written or read, with its base64 text (made when first asked
 * for) and, when this side wrote it, its base64 digits.
 */
interface KnownState {
  readonly bytes: Bytes;
  readonly length: number;
  readonly digits?: Bytes;
  text(): string;
}

function known(bytes: Bytes, text: () => string, length: number, digits?: Bytes): KnownState {
  let made: string | null = null;
  return { bytes, length, text: () => (made ??= text()), ...(digits ? { digits } : {}) };
}

/**
 * The base64 digits of a state. A step changes a few entries of a state that is otherwise the one
 * written before, so only the 3-byte groups around the changed bytes are encoded again when a
 * remembered state of the same length has its digits.
 */
function digitsOf(state: Bytes, remembered: readonly KnownState[]): Bytes {
  const before = remembered.find((s) => s.digits && s.bytes.length === state.length);
  if (!before?.digits) return toBase64Ascii(state);
  const changed = differingRange(before.bytes, state);
  if (!changed) return before.digits;
  const start = changed[0] - (changed[0] % 3);
  const end = Math.min(state.length, changed[1] + ((3 - (changed[1] % 3)) % 3));
  const digits = before.digits.slice();
  digits.set(toBase64Ascii(state.subarray(start, end)), (start / 3) * 4);
  return digits;
}

/** A record's JSON bytes, and the record read back from them without parsing the device states again. */
export interface RecordJson {
  readonly bytes: Bytes;
  readBack(): VaultRecord;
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

  toJson(record: VaultRecord): RecordJson {
    const states: Bytes[] = [];
    const standIns = new Map<string, number>();
    const withStandIns = encodeRecord(record, (state) => {
      if (state === null) return null;
      const standIn = `${this.mark}${states.push(state.slice()) - 1}~`;
      standIns.set(standIn, states.length - 1);
      return standIn;
    });
    const text = JSON.stringify(withStandIns);
    const places = this.placesOf(text, states.length);
    if (!places) {
      // Some other member happens to hold a stand-in's text: take the plain way.
      this.states = [];
      const plain = JSON.stringify(encodeRecord(record));
      return { bytes: utf8(plain), readBack: () => decodeRecord(JSON.parse(plain)) };
    }
    const parts: Uint8Array[] = [];
    const written: KnownState[] = [];
    let from = 0;
    for (const { at, length, state } of places) {
      const digits = digitsOf(states[state]!, this.states);
      parts.push(utf8(text.slice(from, at)), digits);
      written.push(known(states[state]!, () => fromUtf8(digits), digits.length, digits));
      from = at + length;
    }
    parts.push(utf8(text.slice(from)));
    this.states = written;
    // Each stand-in is there once, as the value of a device state: the text with stand-ins parses
    // to the same members as the full text.
    const readBack = () => decodeRecord(JSON.parse(text), (stored) => (typeof stored === "string" ? states[standIns.get(stored)!]!.slice() : null));
    return { bytes: concatBytes(...parts), readBack };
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
    for (const state of this.states) {
      state.bytes.fill(0);
      state.digits?.fill(0);
    }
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
