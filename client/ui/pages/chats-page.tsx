import { useLayoutEffect, useRef } from "preact/hooks";
import { brand } from "../../app";
import type { ChatRow, ChatsApp, ThreadEntry } from "../../app";
import { Avatar, Badge, Button, EmptyState, ErrorLine, List, Spinner } from "../components";
import { formatDate, formatNumber, formatTime, t } from "../i18n";
import { Screen } from "../shell";
import "./chats.css";

const dayMs = 86_400_000;

/** A row's time: the hour today, the weekday within six days, else day and month. */
function rowTime(at: number, now = Date.now()): string {
  const today = new Date(now).toDateString() === new Date(at).toDateString();
  if (today) return formatTime(at, { hour: "2-digit", minute: "2-digit" });
  if (now - at < 6 * dayMs) return formatDate(at, { weekday: "short" });
  return formatDate(at, { day: "numeric", month: "short" });
}

function rowTitle(row: ChatRow): string {
  return row.kind === "self" ? t("Saved Messages") : row.username;
}

function rowPreview(row: ChatRow): string {
  if (row.request) return t("Message request");
  if (row.typing) return t("typing…");
  if (row.shows === "text") return row.preview;
  if (row.shows === "photo") return t("Photo");
  if (row.shows === "video") return t("Video");
  if (row.shows === "voice") return t("Voice message");
  if (row.shows === "file") return t("File");
  return row.shows === "self" ? t("Notes, links and files for yourself") : "";
}

function ChatRowItem(props: { app: ChatsApp; row: ChatRow }) {
  const { row } = props;
  const title = rowTitle(row);
  const unread = row.unread > 0 ? t("{n} unread", { n: formatNumber(row.unread) }) : null;
  return (
    <li class="list-item" aria-label={unread ? `${title}, ${unread}` : title}>
      <button type="button" class="row row-button" aria-current={row.selected ? "true" : undefined} onClick={() => void props.app.selectChat(row.id)}>
        <span class="row-leading" aria-hidden="true">
          <Avatar name={row.name ?? title} size="small" />
        </span>
        <span class="row-title" dir="auto">
          {title}
        </span>
        {row.lastAt !== null && <span class="row-meta">{rowTime(row.lastAt)}</span>}
        <span class="row-subtitle" dir="auto">
          {rowPreview(row)}
        </span>
        {row.unread > 0 && (
          <span class="row-trailing">
            <Badge tone={row.muted ? "muted" : "accent"}>{formatNumber(row.unread)}</Badge>
          </span>
        )}
      </button>
    </li>
  );
}

function ChatList(props: { app: ChatsApp }) {
  const { app } = props;
  const error = app.chatsError.value;
  return (
    <nav class="chats-nav" aria-label={t("Chats")}>
      <header class="chats-nav-header">
        <span class="chats-brand">{brand.name}</span>
        <Button onClick={() => void app.signOut()}>{t("Log out")}</Button>
      </header>
      <ErrorLine message={error && t(error)} />
      <div class="chats-nav-list">
        <List label={t("Chats")}>
          {app.chatRows.value.map((row) => (
            <ChatRowItem key={row.key} app={app} row={row} />
          ))}
        </List>
      </div>
    </nav>
  );
}

function Entry(props: { entry: ThreadEntry }) {
  const { entry } = props;
  return (
    <li class={entry.mine ? "entry entry-mine" : "entry"}>
      {entry.author !== "" && (
        <span class="entry-author" dir="auto">
          {entry.author}
        </span>
      )}
      <p class="entry-text" dir="auto">
        {entry.text !== "" ? entry.text : entry.files.length > 0 ? t("File") : ""}
      </p>
      <span class="entry-meta">
        <time dateTime={new Date(entry.at).toISOString()}>{formatTime(entry.at)}</time>
        {entry.pending && <span>{t("Sending…")}</span>}
      </span>
    </li>
  );
}

function Thread(props: { app: ChatsApp }) {
  const { app } = props;
  const chat = app.selectedChat.value!;
  const entries = app.thread.value;
  const composer = app.composer;
  const text = composer.text.value;
  const list = useRef<HTMLOListElement>(null);
  const gapToEnd = () => {
    const el = list.current;
    return el ? el.scrollHeight - el.scrollTop - el.clientHeight : 0;
  };

  // New entries keep the thread at its end when it was there; then the app hears what is in view.
  const nearEnd = useRef(true);
  useLayoutEffect(() => {
    const el = list.current;
    if (el && nearEnd.current) el.scrollTop = el.scrollHeight;
    app.threadShown(gapToEnd());
  }, [entries, chat.id]);

  const send = () => void composer.send();
  const title = chat.kind === "self" ? t("Saved Messages") : chat.username;

  return (
    <section class="thread" aria-labelledby="thread-title">
      <header class="thread-header">
        <h1 id="thread-title" dir="auto">
          {title}
        </h1>
        <p class="thread-status" aria-live="polite">
          {chat.typing ? t("typing…") : ""}
        </p>
      </header>
      <ol
        class="thread-entries"
        aria-label={t("Messages")}
        ref={list}
        onScroll={() => {
          nearEnd.current = gapToEnd() <= 120;
          app.threadShown(gapToEnd());
        }}
      >
        {entries.map((entry) => (
          <Entry key={entry.id} entry={entry} />
        ))}
      </ol>
      <ErrorLine message={composer.error.value && t(composer.error.value)} />
      <form
        class="composer"
        onSubmit={(event) => {
          event.preventDefault();
          void send();
        }}
      >
        <label class="visually-hidden" for="composer-text">
          {t("Message")}
        </label>
        <textarea
          id="composer-text"
          class="composer-text"
          dir="auto"
          rows={1}
          value={text}
          onInput={(event) => {
            composer.setText(event.currentTarget.value);
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
              event.preventDefault();
              void send();
            }
          }}
        />
        <Button type="submit" variant="primary">
          {t("Send")}
        </Button>
      </form>
    </section>
  );
}

function ChatsShell(props: { app: ChatsApp }) {
  const { app } = props;
  return (
    <div class="chats-shell">
      <ChatList app={app} />
      <main class="chats-main">
        {app.selectedChat.value ? <Thread key={app.selectedChat.value.id} app={app} /> : <EmptyState title={t("Choose a chat")} />}
      </main>
    </div>
  );
}

/** The chats page: the start-up and its screens, then the list beside the open chat. */
export function ChatsPage(props: { app: ChatsApp }) {
  const { app } = props;
  const screen = app.screen.value;
  switch (screen.kind) {
    case "chats":
      return <ChatsShell app={app} />;
    case "starting":
      return (
        <Screen>
          <p role="status">{t("Opening your chats…")}</p>
          <Spinner />
        </Screen>
      );
    case "lost":
      return (
        <Screen>
          <h1>{t("Log in again")}</h1>
          <p>{t("This browser no longer has the keys for this login.")}</p>
          <Button variant="primary" wide onClick={() => void app.signOut("user")}>
            {t("Log in again")}
          </Button>
        </Screen>
      );
    case "lock":
      // Filled in by the passcode lock: the field, "Unlock" and "Forgot passcode? Log out".
      return (
        <Screen>
          <h1>{t("Locked")}</h1>
          <p>{t("Enter your passcode.")}</p>
        </Screen>
      );
    case "unconfirmed":
      return (
        <Screen>
          <p role="status">{t("Confirm this login from one of your other devices.")}</p>
          <Button onClick={() => void app.signOut("user")}>{t("Log out")}</Button>
        </Screen>
      );
    case "error":
      return (
        <Screen>
          <p role="alert">{t(screen.message)}</p>
          {screen.retry === "reload" && (
            <div class="screen-actions">
              <Button variant="primary" onClick={() => app.reload()}>
                {t("Reload")}
              </Button>
              <Button onClick={() => void app.signOut("user")}>{t("Log out")}</Button>
            </div>
          )}
        </Screen>
      );
  }
}
