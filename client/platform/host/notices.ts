import { brand } from "../brand";
import { msg, type Translate } from "../text";
import type { HostBridge } from "./bridge";

export type NotificationPreview = "hidden" | "sender" | "full";

export interface IncomingMessageNotice {
  chatTitle: string;
  text: string;
  preview: NotificationPreview;
}

/** Shows a host notification for a new message while the window is in the background. */
export async function notifyNewMessage(bridge: HostBridge, notice: IncomingMessageNotice, translate: Translate): Promise<boolean> {
  if (!bridge.isInBackground()) return false;
  const title = notice.preview === "hidden" ? translate(msg("New message")) : notice.chatTitle;
  const body = notice.preview === "full" ? notice.text : null;
  return bridge.showNotification(title, body);
}

/** Puts the unread total into the page title and the host's badge. */
export function showUnreadTotal(bridge: HostBridge, doc: Pick<Document, "title">, total: number): void {
  doc.title = total > 0 ? `(${total}) ${brand.name}` : brand.name;
  void bridge.setBadge(total);
}
