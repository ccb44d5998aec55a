// Errors of encrypted profiles; each message is the system's own text.
import { msg } from "../../platform/text";

/** A blob that is not a profile blob of a version this client reads. */
export class BadProfile extends Error {
  override name = "BadProfile";
  constructor() {
    super("profile: unknown format");
  }
}

/** An edit of the user's own profile that cannot be made; the message is shown as it is. */
export class ProfileRefused extends Error {
  override name = "ProfileRefused";
}

/** The user's own profile is sealed under the history key, which this device lacks. */
export class NoHistoryKey extends Error {
  override name = "NoHistoryKey";
  constructor() {
    super(msg("This device does not hold the history key. Log in again."));
  }
}
