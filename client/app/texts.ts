// Texts the application layer hands to the screens as values (error lines); screens show them through `t`.
import { msg } from "../platform/text";

export const encryptionFailed = msg("Encryption could not start. Try reloading.");
export const accountFailed = msg("Could not load your account. Check your connection.");
export const chatsFailed = msg("Could not load your chats.");
export const notSent = msg("Not sent. Check your connection and try again.");

/** A text for the screens with the values of its placeholders. */
export interface Said {
  readonly text: string;
  readonly values?: Readonly<Record<string, string>>;
}
