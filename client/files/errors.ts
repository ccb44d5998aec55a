// A file the client refuses to send; the message is shown to the user as it is.
import { msg } from "../platform/text";
export class NotAllowed extends Error {
  override name = "NotAllowed";
}

export const DAMAGED_FILE = msg("This file is damaged or not what it claims to be.");

// A download that failed its checks; the message is shown to the user as it is.
export class BadFile extends Error {
  override name = "BadFile";
  constructor(message = DAMAGED_FILE) {
    super(message);
  }
}
