import { isImageKind } from "../files/kinds";
import { cutText } from "../files/names";
import { msg, type Translate } from "../platform/text";
import { previewText } from "./content";
import type { HistoryEntry } from "./types";

const quoteLength = 60;

export interface NotificationContext {
  /** The screens' language, for the notification's own texts (never for what people wrote). */
  translate: Translate;
  /** The sender is one of the user's identities. */
  fromMe: boolean;
  muted: boolean;
  /** The sender has an incoming contact request still waiting for the user's answer. */
  pendingRequest: boolean;
  /** The chat is open in a window that has the focus. */
  openAndFocused: boolean;
  reactionNotifications: boolean;
  /** The changed message, when the change names one this device knows. */
  target?: HistoryEntry;
  myUserId: string;
  senderName: string | null;
  peerUsername: string | null;
}

export interface Notification {
  title: string;
  body: string;
}

function quoted(target: HistoryEntry | undefined, withoutText: string): string {
  const text = target ? previewText(target.text) : "";
  return cutText(text !== "" ? text : withoutText, quoteLength);
}

function bodyOf(entry: HistoryEntry, context: NotificationContext): string | null {
  const { translate } = context;
  const op = entry.op;
  if (op) {
    if (op.kind === "pin" && op.on && !op.me) {
      return translate(msg("Pinned “{text}”"), { text: quoted(context.target, translate(msg("a photo or file"))) });
    }
    if (op.kind === "react" && op.on && context.reactionNotifications && context.target?.from === context.myUserId) {
      const fallback = translate(context.target.files?.length ? msg("your photo") : msg("your message"));
      return translate(msg("Reacted {emoji} to “{text}”"), { emoji: op.emoji, text: quoted(context.target, fallback) });
    }
    return null;
  }
  if (context.openAndFocused) return null;
  const text = previewText(entry.text);
  if (text !== "") return text;
  if (entry.files?.length) return translate(entry.files.every((f) => isImageKind(f.kind)) ? msg("Photo") : msg("File"));
  return translate(msg("New message"));
}

/** The notification for an incoming message or change, or null when it gets none. */
export function notificationFor(entry: HistoryEntry, context: NotificationContext): Notification | null {
  if (context.fromMe || context.muted || entry.silent || context.pendingRequest) return null;
  const body = bodyOf(entry, context);
  if (body === null) return null;
  const title = context.senderName || (context.peerUsername ? `@${context.peerUsername}` : context.translate(msg("Someone")));
  return { title, body };
}
