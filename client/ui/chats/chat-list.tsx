// The chat list: its header with the new-chat action, the search over chats, people and messages, the
// "Chats" and "Archived" views, and the rows, drawn only where they are in view so a thousand
// chats cost what twenty do.
import { Component } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ChatRow, ChatsApp, MessageHit, Person, RowAction } from "../../app";
import { brand } from "../../app";
import { Avatar, Badge, Button, Dialog, EmptyState, ErrorLine, List } from "../components";
import { formatNumber, t } from "../i18n";
import type { ChatRowProps } from "./chat-row";
import { ChatRowItem } from "./chat-row";
import { ChatIcon, ChatIconButton } from "./icons";
import { NewChatDialog } from "./new-chat";
import { chatTitle, rowTitle } from "./titles";
import { rowTime } from "./words";

const marginRows = 10;
const firstGuessPx = 64;
const searchAfterMs = 300;

function DeleteDialog(props: { app: ChatsApp; row: ChatRow; onDone: (error: string | null) => void }) {
  const { row } = props;
  const [forEveryone, setForEveryone] = useState(false);
  const [busy, setBusy] = useState(false);
  const self = row.kind === "self";
  const confirm = async () => {
    setBusy(true);
    props.onDone(await props.app.screens.removeChat(row.id!, forEveryone));
  };
  return (
    <Dialog
      title={self ? t("Clear Saved Messages?") : t("Delete this chat?")}
      onClose={() => props.onDone(null)}
      actions={
        <>
          <Button onClick={() => props.onDone(null)}>{t("Cancel")}</Button>
          <Button variant="danger" disabled={busy} onClick={() => void confirm()}>
            {self ? t("Clear") : t("Delete")}
          </Button>
        </>
      }
    >
      <p>
        {self
          ? t("All your saved notes will be removed from your devices.")
          : t("Its messages will be removed from your devices. The chat comes back if a new message arrives.")}
      </p>
      {row.kind === "direct" && row.username !== "" && (
        <label class="dialog-check">
          <input type="checkbox" checked={forEveryone} onChange={(event) => setForEveryone(event.currentTarget.checked)} />
          {t("Also delete for @{name}", { name: row.username })}
        </label>
      )}
    </Dialog>
  );
}

/**
 * A row drawn again only when it shows something else: the model keeps the rows a change did not
 * touch, so opening a chat or a new message draws one or two rows, not every row in view. The
 * handlers it was given call the list's current ones.
 */
class KeptRow extends Component<ChatRowProps> {
  override shouldComponentUpdate(next: ChatRowProps): boolean {
    return next.row !== this.props.row || next.persona !== this.props.persona;
  }

  override render() {
    return <ChatRowItem {...this.props} />;
  }
}

/** The rows that are in view, and room for the rest above and below. */
function VirtualRows(props: { rows: readonly ChatRow[]; draw: (row: ChatRow) => preact.JSX.Element }) {
  const { rows } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const [rowHeight, setRowHeight] = useState(firstGuessPx);
  const [view, setView] = useState({ top: 0, height: 800 });
  // The first drawing holds only the rows in view; the margin for scrolling follows once it is on
  // the screen, which the page's timeline marks for the start's figures.
  const [margin, setMargin] = useState(0);
  useEffect(() => {
    let drawn: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      drawn = setTimeout(() => {
        performance.mark("chat-list-drawn");
        setMargin(marginRows);
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(drawn);
    };
  }, []);
  // The row height comes from an observer of the first row drawn, which reports after the
  // browser's own layout and before the paint, instead of a read in every drawing that forced the
  // page's layout.
  const measured = useRef<ResizeObserver | null>(null);
  const firstRow = useRef<Element | null>(null);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const resized = new ResizeObserver(() => setView({ top: el.scrollTop, height: el.clientHeight }));
    resized.observe(el);
    const rows = (measured.current = new ResizeObserver((changes) => {
      const height = changes[changes.length - 1]?.borderBoxSize[0]?.blockSize;
      if (height) setRowHeight((known) => (Math.abs(height - known) > 0.5 ? height : known));
    }));
    return () => {
      resized.disconnect();
      rows.disconnect();
      measured.current = null;
    };
  }, []);
  useLayoutEffect(() => {
    const first = scroller.current?.querySelector("li") ?? null;
    if (first === firstRow.current || !measured.current) return;
    if (firstRow.current) measured.current.unobserve(firstRow.current);
    firstRow.current = first;
    if (first) measured.current.observe(first);
  });
  const start = Math.max(0, Math.floor(view.top / rowHeight) - margin);
  const end = Math.min(rows.length, Math.ceil((view.top + view.height) / rowHeight) + margin);
  return (
    <div
      class="chat-list-scroll"
      ref={scroller}
      onScroll={(event) => setView({ top: event.currentTarget.scrollTop, height: event.currentTarget.clientHeight })}
    >
      <div style={{ paddingBlockStart: `${start * rowHeight}px`, paddingBlockEnd: `${(rows.length - end) * rowHeight}px` }}>
        <List label={t("Chats")}>{rows.slice(start, end).map(props.draw)}</List>
      </div>
    </div>
  );
}

function matches(row: ChatRow, query: string): boolean {
  const q = query.toLocaleLowerCase();
  return [row.kind === "official" ? brand.name : rowTitle(row), row.username].some((text) => text.toLocaleLowerCase().includes(q));
}

function People(props: { app: ChatsApp; query: string; known: ReadonlySet<string>; failed: (error: string | null) => void }) {
  const [people, setPeople] = useState<Person[]>([]);
  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => void props.app.screens.findPeople(props.query).then((found) => live && setPeople(found)), searchAfterMs);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [props.query]);
  const shown = people.filter((p) => !props.known.has(p.username));
  if (shown.length === 0) return null;
  return (
    <section class="people" aria-labelledby="people-heading">
      <h2 id="people-heading" class="list-heading">
        {t("People")}
      </h2>
      <ul class="list" aria-labelledby="people-heading">
        {shown.map((person) => (
          <li key={person.id} class="chat-row">
            <button type="button" class="chat-row-button" onClick={() => void props.app.screens.newChat(person.username, false).then(props.failed)}>
              <span class="chat-row-top">
                <span class="chat-row-title" dir="ltr">{`@${person.username}`}</span>
              </span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

/** A found message's text with the match marked. */
function Snippet({ hit }: { hit: MessageHit }) {
  const { snippet, match } = hit;
  if (!match) return <>{snippet}</>;
  return (
    <>
      {snippet.slice(0, match.start)}
      <mark>{snippet.slice(match.start, match.end)}</mark>
      {snippet.slice(match.end)}
    </>
  );
}

/** Messages of this device's history that hold the query; choosing one opens its chat at it. */
function MessageHits(props: { hits: readonly MessageHit[]; onChoose: (hit: MessageHit) => void }) {
  if (props.hits.length === 0) return null;
  return (
    <section class="message-hits">
      <h2 class="list-heading">{t("Messages")}</h2>
      {/* Named by its own label: the heading's capitals would otherwise become its name. */}
      <ul class="list" aria-label={t("Messages")}>
        {props.hits.map((hit) => {
          const title = chatTitle(hit);
          return (
            <li key={`${hit.chatId}|${hit.messageId}`} class="chat-row">
              <button type="button" class="chat-row-button" onClick={() => props.onChoose(hit)}>
                <span class="chat-row-avatar">
                  <Avatar name={title} size="medium" />
                </span>
                <span class="chat-row-top">
                  <span class="chat-row-title" dir="auto">
                    {title}
                  </span>
                  <span class="chat-row-time">{rowTime(hit.at, hit.time)}</span>
                </span>
                <span class="chat-row-bottom">
                  <span class="chat-row-preview" dir="auto">
                    <Snippet hit={hit} />
                  </span>
                </span>
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export function ChatList(props: { app: ChatsApp }) {
  const { app } = props;
  const list = app.chatList.value;
  const personas = app.screens.personas.value;
  const [query, setQueryText] = useState("");
  const setQuery = (text: string) => {
    setQueryText(text);
    app.messageSearch.setQuery(text);
  };
  const messages = app.messageSearch.state.value;
  const [deleting, setDeleting] = useState<ChatRow | null>(null);
  const [newChat, setNewChat] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const listError = app.chatsError.value;

  const act = (row: ChatRow, action: RowAction) => {
    if (action === "delete" || action === "clear") setDeleting(row);
    else void app.screens.rowAction(row, action).then(setError);
  };
  const choose = (row: ChatRow) => {
    setQuery("");
    void app.screens.chooseRow(row);
  };
  // Kept rows hold the handlers of the drawing that made them: these reach the current ones.
  const handlers = useRef({ choose, act });
  handlers.current = { choose, act };
  const draw = (row: ChatRow) => (
    <KeptRow
      key={row.key}
      row={row}
      persona={row.persona ? personas.get(row.persona) : undefined}
      onChoose={() => handlers.current.choose(row)}
      onAction={(action) => handlers.current.act(row, action)}
    />
  );
  const searching = query.trim() !== "";
  // An empty list that failed to load says so in place of its empty state.
  const failedEmpty = listError !== null && list.empty !== "none" && !searching;
  const found = searching ? list.rows.filter((row) => row.kind !== "requests" && matches(row, query.trim())) : [];

  return (
    <nav class="chats-nav" aria-label={t("Chats")}>
      <header class="chats-nav-header">
        <span class="chats-brand">{brand.name}</span>
        <ChatIconButton label={t("New chat")} icon="compose" onClick={() => setNewChat(true)} />
        <Button onClick={() => app.settings.open()}>{t("Settings")}</Button>
        <Button onClick={() => void app.signOut()}>{t("Log out")}</Button>
      </header>
      <div class="chats-search">
        <ChatIcon name="search" />
        <input
          type="search"
          class="chats-search-input"
          dir="auto"
          aria-label={t("Search chats and people")}
          placeholder={t("Search chats and people")}
          value={query}
          onInput={(event) => setQuery(event.currentTarget.value)}
        />
      </div>
      {list.viewButtons && !searching && (
        <div class="chats-views" role="group" aria-label={t("Views")}>
          <button type="button" class="chats-view" aria-pressed={list.view === "chats"} onClick={() => app.screens.setListView("chats")}>
            {t("Chats")}
          </button>
          <button type="button" class="chats-view" aria-pressed={list.view === "archived"} onClick={() => app.screens.setListView("archived")}>
            {t("Archived")}
            <Badge tone="muted">{formatNumber(list.archivedCount)}</Badge>
          </button>
        </div>
      )}
      <ErrorLine message={listError && !failedEmpty ? t(listError) : null} />
      <ErrorLine message={error && t(error)} />
      {searching ? (
        <div class="chat-list-scroll">
          <List label={t("Chats")}>{found.map(draw)}</List>
          <People app={app} query={query.trim()} known={new Set(list.rows.map((r) => r.username).filter(Boolean))} failed={setError} />
          <MessageHits
            hits={messages.hits}
            onChoose={(hit) => {
              setQuery("");
              void app.messageSearch.open(hit);
            }}
          />
          {found.length === 0 && messages.hits.length === 0 && !messages.searching && <p class="chats-empty">{t("No chats match.")}</p>}
        </div>
      ) : list.empty === "pending" && !failedEmpty ? (
        // The cached chats are on their way: an empty list would say there are none.
        <div class="chat-list-scroll" />
      ) : list.empty !== "none" ? (
        <div class="chat-list-scroll">
          <List label={t("Chats")}>{list.rows.map(draw)}</List>
          {failedEmpty ? (
            <p role="alert" class="chats-empty">
              {t(listError)}
            </p>
          ) : (
            <EmptyState title={list.empty === "noArchived" ? t("No archived chats.") : t("No chats yet. Tap ✎ to start one.")} />
          )}
        </div>
      ) : (
        <VirtualRows rows={list.rows} draw={draw} />
      )}
      {deleting && (
        <DeleteDialog
          app={app}
          row={deleting}
          onDone={(failure) => {
            setDeleting(null);
            setError(failure);
          }}
        />
      )}
      {newChat && <NewChatDialog app={app} onClose={() => setNewChat(false)} />}
    </nav>
  );
}
