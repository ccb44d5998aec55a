// The account's own errors; `name` is the type's name, the message the system's text.
import { msg } from "../platform/text";

/** The password did not open the seal; the service still allows `left` tries. */
export class WrongPasswordLeft extends Error {
  override name = "WrongPasswordLeft";
  constructor(readonly left: number) {
    super("wrong password");
  }
}

/** The password of a reauthentication is not the account's. */
export class WrongPassword extends Error {
  override name = "WrongPassword";
  constructor() {
    super(msg("The password is not correct."));
  }
}

export const unknownSealFormat = "history key: unknown format";
export const badRecoveryKey = "recovery key: bad format";
export const noHistoryKey = "no history key on this device";
export const noHistoryKeyToSeal = msg("This device does not hold the history key. Log in again first.");
