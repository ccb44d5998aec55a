// The host keeps this device's saved login (the refresh token and the vault key) in the system's
// credential store. A store that does not answer or refuses has lost nothing: it is no sign-out,
// no lost device and no broken encryption, and trying again once it answers is the cure.
import { HostCommandError } from "../platform/host/channel";
import { msg } from "../platform/text";

export const savedLoginUnreadable = msg("Could not read this device’s saved login. Nothing was deleted.");

/** The failure is the host's: a command that reads or writes the saved login was refused or timed out. */
export function isSavedLoginUnreadable(failure: unknown): boolean {
  return failure instanceof HostCommandError;
}
