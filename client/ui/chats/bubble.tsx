// One entry of the thread: a message bubble with its quote, text, files, reactions and marks, the
// note that someone pinned a message, or the place of a message deleted for everyone.
import { Component } from "preact";
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import type { MenuItem } from "../components";
import type { SelectedChat, ThreadEntry } from "../../app";
import { brand, quickReactions } from "../../app";
import { Menu } from "../components";
import { classes } from "../components/classes";
import { formatNumber, t } from "../i18n";
import { Attachments } from "../media";
import { useChatUi } from "./context";
import { ChatIcon } from "./icons";
import { MessageText } from "./markup";
import { deliveryText, messageTime } from "./words";

/** A bubble that fails to draw shows a line in its place; the rest of the thread goes on. */
class Contained extends Component<{ children: ComponentChildren }, { failed: boolean }> {
  override state = { failed: false };
  override componentDidCatch() {
    this.setState({ failed: true });
  }
  override render() {
    return this.state.failed ? <p class="bubble-note">{t("This message can’t be shown.")}</p> : this.props.children;
  }
}

export const authorOf = (entry: ThreadEntry) => (entry.mine ? t("You") : entry.author || t("Someone"));

function ReactionPicker(props: { entry: ThreadEntry }) {
  const { app, failed } = useChatUi();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", outside);
    root.current?.querySelector<HTMLElement>("[data-reaction]")?.focus();
    return () => document.removeEventListener("pointerdown", outside);
  }, [open]);
  const mine = new Set(props.entry.reactions.filter((r) => r.mine).map((r) => r.emoji));
  return (
    <div class="reaction-picker" ref={root}>
      <button
        type="button"
        class="icon-button"
        aria-label={t("Add a reaction")}
        title={t("Add a reaction")}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <ChatIcon name="smile" />
      </button>
      {open && (
        <div
          role="toolbar"
          class="reaction-choices"
          aria-label={t("Reactions")}
          onKeyDown={(event) => {
            if (event.key === "Escape") {
              event.stopPropagation();
              setOpen(false);
            }
          }}
        >
          {quickReactions.map((emoji) => (
            <button
              type="button"
              data-reaction
              class="reaction-choice"
              aria-label={t("React with {emoji}", { emoji })}
              aria-pressed={mine.has(emoji)}
              onClick={() => {
                setOpen(false);
                void app.screens.react(props.entry.id, emoji).then(failed);
              }}
            >
              {emoji}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function messageMenu(entry: ThreadEntry, ui: ReturnType<typeof useChatUi>): MenuItem[] {
  const { app, failed } = ui;
  const items: MenuItem[] = [{ label: t("Reply"), onSelect: () => app.composer.startReply(entry) }];
  if (entry.canEdit) items.push({ label: t("Edit"), onSelect: () => app.composer.startEdit(entry) });
  if (entry.text !== "") items.push({ label: t("Copy"), onSelect: () => void navigator.clipboard?.writeText(entry.text).catch(() => undefined) });
  items.push({ label: t("Forward"), onSelect: () => ui.forward(entry) });
  items.push(
    entry.pinned
      ? { label: t("Unpin"), onSelect: () => void app.screens.pin(entry.id, false).then(failed) }
      : { label: t("Pin"), onSelect: () => void app.screens.pin(entry.id, true).then(failed) },
  );
  if (entry.files.length > 0) {
    items.push({
      label: entry.files.length > 1 ? t("Save files") : t("Save file"),
      onSelect: () => {
        void (async () => {
          for (const file of entry.files) {
            const error = await app.screens.saveFile(file);
            if (error) return failed(error);
          }
        })();
      },
    });
  }
  items.push({ label: t("Delete for me"), danger: true, onSelect: () => void app.screens.deleteForMe(entry.id).then(failed) });
  if (entry.canDeleteForEveryone) {
    items.push({ label: t("Delete for everyone"), danger: true, onSelect: () => void app.screens.deleteForEveryone(entry.id).then(failed) });
  }
  return items;
}

function Reactions(props: { entry: ThreadEntry }) {
  const { app, failed } = useChatUi();
  if (props.entry.reactions.length === 0) return null;
  return (
    <div class="reactions">
      {props.entry.reactions.map((r) => {
        const people = r.people.map((p) => p || t("You")).join(", ");
        return (
          <button
            type="button"
            class={r.mine ? "reaction reaction-mine" : "reaction"}
            aria-pressed={r.mine}
            aria-label={t("{emoji} {n}: {people}", { emoji: r.emoji, n: formatNumber(r.count), people })}
            title={people}
            onClick={() => void app.screens.react(props.entry.id, r.emoji).then(failed)}
          >
            <span aria-hidden="true">{r.emoji}</span>
            <span aria-hidden="true">{formatNumber(r.count)}</span>
          </button>
        );
      })}
    </div>
  );
}

function Marks(props: { entry: ThreadEntry }) {
  const { entry } = props;
  const delivery = entry.delivery;
  return (
    <span class="bubble-marks">
      {entry.edited && <span class="bubble-edited">{t("edited")}</span>}
      {entry.expiresAt !== null && (
        <span class="bubble-timer" title={t("Disappears at {time}", { time: messageTime(entry.expiresAt) })}>
          <ChatIcon name="timer" />
        </span>
      )}
      <time dateTime={new Date(entry.at).toISOString()}>{messageTime(entry.at)}</time>
      {delivery && (
        <span class={`delivery delivery-${delivery}`} role="img" aria-label={deliveryText(delivery)} title={deliveryText(delivery)}>
          <ChatIcon name={delivery === "pending" || delivery === "held" ? "clock" : delivery === "sent" ? "sent" : "delivered"} />
        </span>
      )}
    </span>
  );
}

/** Whether the entry offers actions (reply, reactions, the options menu). */
export const hasActions = (entry: ThreadEntry, chat: SelectedChat) => entry.type === "message" && !chat.readOnly && !entry.pending;

/** Reply, reactions and the options menu of a message; built only for the message in use. */
function Actions(props: { entry: ThreadEntry }) {
  const ui = useChatUi();
  // Menus open towards the larger part of the thread's view, so they are never cut off.
  const [opens, setOpens] = useState<"up" | "down">("up");
  const aim = (event: Event) => {
    const bar = event.currentTarget as HTMLElement;
    const view = bar.closest(".thread-scroll")?.getBoundingClientRect();
    if (!view) return;
    const box = bar.getBoundingClientRect();
    setOpens(box.top - view.top > view.bottom - box.bottom ? "up" : "down");
  };
  return (
    <div class="bubble-actions" data-opens={opens} onPointerEnter={aim} onFocusIn={aim}>
      <ReactionPicker entry={props.entry} />
      <Menu label={t("Message options")} items={messageMenu(props.entry, ui)} />
    </div>
  );
}

function MessageBubble(props: { entry: ThreadEntry; chat: SelectedChat; active: boolean }) {
  const ui = useChatUi();
  const { entry, chat } = props;
  const showAuthor = !entry.mine && !entry.continues && (chat.kind === "group" || chat.kind === "official");
  // Other bubbles keep an empty bar of the same size, so showing the actions moves nothing.
  const actions = hasActions(entry, chat) && (props.active ? <Actions entry={entry} /> : <div class="bubble-actions" />);
  // The actions stand on the side of the bubble towards the middle, in reading order with it.
  return (
    <div class={entry.mine ? "bubble-row bubble-row-mine" : "bubble-row"}>
      {entry.mine && actions}
      <div
        class={classes("bubble", entry.mine && "bubble-mine", entry.files.length > 0 && "bubble-with-files")}
        data-pending={entry.pending || undefined}
      >
        {showAuthor && (
          <span class="bubble-author" dir="auto">
            {entry.author}
          </span>
        )}
        {entry.forwarded && (
          <span class="bubble-forwarded" dir="auto">
            {entry.forwarded.name ? t("Forwarded from {name}", { name: entry.forwarded.name }) : t("Forwarded")}
          </span>
        )}
        {entry.reply && (
          <button type="button" class="bubble-quote" onClick={() => ui.jumpTo(entry.reply!.id)}>
            <span class="bubble-quote-author" dir="auto">
              {entry.reply.mine ? t("You") : entry.reply.author || t("Someone")}
            </span>
            <span class="bubble-quote-text" dir="auto">
              {entry.reply.text}
            </span>
          </button>
        )}
        {entry.unsupported ? (
          <p class="bubble-note">{t("This message needs a newer version of {app}.", { app: brand.name })}</p>
        ) : (
          <>
            {entry.files.length > 0 && (
              <div class="bubble-files">
                <Attachments entry={entry} />
              </div>
            )}
            {entry.text !== "" && <MessageText text={entry.text} onLink={ui.openLink} />}
          </>
        )}
        <Reactions entry={entry} />
        <Marks entry={entry} />
      </div>
      {!entry.mine && actions}
    </div>
  );
}

/** A thread entry as drawn; `active` while the pointer is on it or the focus in it. */
export function Bubble(props: { entry: ThreadEntry; chat: SelectedChat; active: boolean }) {
  const { entry } = props;
  if (entry.type === "pin") {
    return (
      <p class="thread-note" dir="auto">
        {t("{name} pinned “{text}”", { name: authorOf(entry), text: entry.pinnedText || t("a photo or file") })}
      </p>
    );
  }
  if (entry.type === "deleted") {
    return (
      <div class={entry.mine ? "bubble-row bubble-row-mine" : "bubble-row"}>
        <p class="bubble bubble-deleted">{t("This message was deleted.")}</p>
      </div>
    );
  }
  return (
    <Contained>
      <MessageBubble entry={entry} chat={props.chat} active={props.active} />
    </Contained>
  );
}
