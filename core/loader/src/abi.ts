// The byte layout between script and module: arguments are one buffer of fields (u32 little-endian;
// a byte string is its u32 length and the bytes; a list is a u32 count and its items), and every
// call answers with a buffer of a u32 body length, a status byte (0 success) and the body.
import { coreError } from "./errors.js";

export interface CoreExports {
  memory: WebAssembly.Memory;
  _initialize(): void;
  cv_alloc(size: number): number;
  cv_free(pointer: number): void;
  cv_device_free(handle: number): void;
  [operation: `cv_${string}`]: (...args: number[]) => number | void;
}

export class ArgWriter {
  private parts: Uint8Array[] = [];
  private size = 0;

  u32(value: number): this {
    const part = new Uint8Array(4);
    new DataView(part.buffer).setUint32(0, value >>> 0, true);
    return this.push(part);
  }

  bytes(value: Uint8Array): this {
    if (!(value instanceof Uint8Array)) throw new TypeError("expected a Uint8Array");
    return this.u32(value.length).push(value);
  }

  list(values: readonly Uint8Array[]): this {
    if (!Array.isArray(values)) throw new TypeError("expected an array of Uint8Array");
    this.u32(values.length);
    for (const value of values) this.bytes(value);
    return this;
  }

  get length(): number {
    return this.size;
  }

  /** Writes the fields into `target` (the module's memory at the argument buffer). */
  writeInto(target: Uint8Array): void {
    let offset = 0;
    for (const part of this.parts) {
      target.set(part, offset);
      offset += part.length;
    }
  }

  private push(part: Uint8Array): this {
    this.parts.push(part);
    this.size += part.length;
    return this;
  }
}

export class BodyReader {
  private offset = 0;
  private readonly view: DataView;

  constructor(private readonly body: Uint8Array) {
    this.view = new DataView(body.buffer, body.byteOffset, body.byteLength);
  }

  u8(): number {
    this.need(1);
    return this.body[this.offset++] as number;
  }

  u32(): number {
    this.need(4);
    const value = this.view.getUint32(this.offset, true);
    this.offset += 4;
    return value;
  }

  u64(): number {
    this.need(8);
    const value = this.view.getBigUint64(this.offset, true);
    this.offset += 8;
    return Number(value);
  }

  bytes(): Uint8Array {
    const length = this.u32();
    this.need(length);
    const value = this.body.slice(this.offset, this.offset + length);
    this.offset += length;
    return value;
  }

  list(): Uint8Array[] {
    const count = this.u32();
    const items: Uint8Array[] = [];
    for (let i = 0; i < count; i++) items.push(this.bytes());
    return items;
  }

  private need(count: number): void {
    if (this.body.length - this.offset < count) throw new Error("device core answered a short result");
  }
}

/**
 * Calls `operation(...leading, pointer, length)` with the arguments copied into the module, and
 * reads the answer with `read` straight from the module's memory, which is wiped and freed after.
 */
export function call<T>(
  core: CoreExports,
  operation: string,
  leading: number[],
  args: ArgWriter,
  read: (body: BodyReader) => T,
): T {
  const exported = core[operation as `cv_${string}`];
  if (typeof exported !== "function") throw new Error(`device core lacks ${operation}`);
  const argPointer = core.cv_alloc(args.length);
  // Address 0 is the module's own data: a failed allocation must not be written through.
  if (argPointer === 0) throw new Error("device core is out of memory");
  args.writeInto(new Uint8Array(core.memory.buffer, argPointer, args.length));
  let response: number;
  try {
    // The module wipes the argument buffer once it has read it.
    response = exported(...leading, argPointer, args.length) as number;
  } finally {
    core.cv_free(argPointer);
  }
  // The memory may have grown during the call: views are made afresh.
  const length = new DataView(core.memory.buffer, response, 4).getUint32(0, true);
  const region = new Uint8Array(core.memory.buffer, response, 5 + length);
  try {
    const status = region[4] as number;
    const body = region.subarray(5);
    if (status !== 0) throw coreError(status, new TextDecoder().decode(body));
    return read(new BodyReader(body));
  } finally {
    region.fill(0);
    core.cv_free(response);
  }
}
