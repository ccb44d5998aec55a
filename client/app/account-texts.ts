// Texts of the sign-in and history-key screens that the application layer hands over as values.
import { msg } from "../platform/text";

export const connectionFailed = msg("Something went wrong. Check your connection and try again.");
export const loginRefused = msg("The login was refused on your other device. Go back to try again.");
