// A file the client refuses to send. `text` is the catalogue text shown to the user (through the
// screens' translation with `values` for its placeholders); the message is that text filled in.
import { msg } from "../platform/text";
export class NotAllowed extends Error {
  override name = "NotAllowed";
  constructor(
    readonly text: string,
    readonly values?: Readonly<Record<string, string>>,
  ) {
    super(values ? text.replace(/\{(\w+)\}/g, (whole, key: string) => values[key] ?? whole) : text);
  }
}

export const DAMAGED_FILE = msg("This file is damaged or not what it claims to be.");

// A download that failed its checks; the message is shown to the user as it is.
export class BadFile extends Error {
  override name = "BadFile";
  constructor(message = DAMAGED_FILE) {
    super(message);
  }
}
