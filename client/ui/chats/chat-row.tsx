// One row of the chat list: the chat's picture, name, marks and time, the preview line with the
// delivery mark and unread count, and its menu ("Chat options").
import type { MenuItem } from "../components";
import type { AnonymousProfile, ChatRow, RowAction } from "../../app";
import { brand } from "../../app";
import { Avatar, Badge, Menu } from "../components";
import { formatNumber, t } from "../i18n";
import { ChatIcon } from "./icons";
import { rowTitle } from "./titles";
import { deliveryText, rowTime } from "./words";

function previewOf(row: ChatRow): string {
  switch (row.shows) {
    case "request":
      return t("Message request");
    case "typing":
      return t("typing…");
    case "text":
      return row.preview;
    case "photo":
      return t("Photo");
    case "video":
      return t("Video");
    case "voice":
      return t("Voice message");
    case "file":
      return t("File");
    case "self":
      return t("Notes, links and files for yourself");
    case "requests":
      return t("{count} from people you haven’t chatted with", { count: formatNumber(row.count) });
    case "none":
      return "";
  }
}

function actionLabel(action: RowAction): string {
  switch (action) {
    case "pin":
      return t("Pin");
    case "unpin":
      return t("Unpin");
    case "mute":
      return t("Mute");
    case "unmute":
      return t("Unmute");
    case "markRead":
      return t("Mark as read");
    case "markUnread":
      return t("Mark as unread");
    case "archive":
      return t("Archive");
    case "unarchive":
      return t("Unarchive");
    case "delete":
      return t("Delete chat");
    case "clear":
      return t("Clear history");
  }
}

/** What a screen reader says of the row: its name, then the marks that matter. */
function rowLabel(row: ChatRow, title: string, persona: AnonymousProfile | undefined): string {
  const parts = [title];
  if (persona) parts.push(t("as {name}", { name: persona.name }));
  if (row.unread > 0) parts.push(t("{n} unread", { n: formatNumber(row.unread) }));
  else if (row.markedUnread) parts.push(t("marked unread"));
  if (row.pinned) parts.push(t("pinned"));
  if (row.muted) parts.push(t("muted"));
  if (row.online) parts.push(t("online"));
  return parts.join(", ");
}

export interface ChatRowProps {
  row: ChatRow;
  persona: AnonymousProfile | undefined;
  onChoose: () => void;
  onAction: (action: RowAction) => void;
}

export function ChatRowItem({ row, persona, onChoose, onAction }: ChatRowProps) {
  const title = row.kind === "official" ? brand.name : rowTitle(row);
  const items: MenuItem[] = row.menu.map((action) => ({
    label: actionLabel(action),
    danger: action === "delete" || action === "clear",
    onSelect: () => onAction(action),
  }));
  const preview = previewOf(row);
  return (
    <li class="chat-row" aria-label={rowLabel(row, title, persona)}>
      <button type="button" class="chat-row-button" aria-current={row.selected ? "true" : undefined} onClick={onChoose}>
        <span class="chat-row-avatar">
          <Avatar name={row.name ?? title} icon={row.kind === "self" ? "saved" : undefined} size="medium" />
          {row.online && <span class="online-dot" />}
        </span>
        <span class="chat-row-top">
          <span class="chat-row-title" dir="auto">
            {title}
          </span>
          {persona && (
            <span class="chat-row-persona" title={t("as {name}", { name: persona.name })}>
              <ChatIcon name="mask" />
            </span>
          )}
          {row.timer && <ChatIcon name="timer" />}
          {row.muted && <ChatIcon name="muted" />}
          {row.lastAt !== null && row.time !== null && <span class="chat-row-time">{rowTime(row.lastAt, row.time)}</span>}
        </span>
        <span class="chat-row-bottom">
          {row.delivery && row.shows !== "typing" && row.shows !== "request" && (
            <span class={`delivery delivery-${row.delivery}`} role="img" aria-label={deliveryText(row.delivery)}>
              <ChatIcon name={row.delivery === "pending" ? "clock" : row.delivery === "sent" ? "sent" : "delivered"} />
            </span>
          )}
          <span class={row.shows === "typing" ? "chat-row-preview chat-row-typing" : "chat-row-preview"} dir="auto">
            {preview}
          </span>
          {row.pinned && row.unread === 0 && <ChatIcon name="pin" />}
          {row.unread > 0 ? (
            <Badge tone={row.muted ? "muted" : "accent"}>{formatNumber(row.unread)}</Badge>
          ) : row.markedUnread ? (
            <span class="marked-unread" />
          ) : row.kind === "requests" ? (
            <Badge>{formatNumber(row.count)}</Badge>
          ) : null}
        </span>
      </button>
      {items.length > 0 && (
        <span class="chat-row-menu">
          <Menu label={t("Chat options")} items={items} />
        </span>
      )}
    </li>
  );
}
