// What the parts of an open chat share: the application, and the actions that reach beyond one
// bubble (the link warning, jumping to a message, the toast for a failed action).
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { ChatsApp, ThreadEntry } from "../../app";

export interface ChatUi {
  app: ChatsApp;
  /** Asks before an address opens outside the client. */
  openLink(href: string): void;
  /** Scrolls the thread to a message (loading older pages to find it). */
  jumpTo(messageId: string): void;
  forward(entry: ThreadEntry): void;
  /** Shows the error line of an action that failed; null clears it. */
  failed(error: string | null): void;
}

export const ChatUiContext = createContext<ChatUi | null>(null);

export function useChatUi(): ChatUi {
  const ui = useContext(ChatUiContext);
  if (!ui) throw new Error("outside the chat view");
  return ui;
}
