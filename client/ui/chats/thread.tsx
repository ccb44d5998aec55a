// The thread of the open chat, drawing only the entries in view and a margin around them, so a
// thread of ten thousand entries scrolls as smoothly as one of ten. Entries are measured once
// drawn; the rest take the average height. The thread keeps its place when older pages arrive
// above it and stays at its end while the user is there.
import { Component } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { ChatsApp, SelectedChat, ThreadEntry } from "../../app";
import { Spinner } from "../components";
import { t } from "../i18n";
import { Bubble, authorOf, hasActions } from "./bubble";
import { offsetsOf, rangeOf } from "./virtual";
import { dayText, messageTime } from "./words";

/** Pixels drawn above and below what is in view. */
const marginPx = 800;
/**
 * Drawn above the view in the frame that shows a chat just opened or an older page arrived; the
 * rest of the margin follows once that frame is drawn, so what is in view shows first.
 */
const firstMarginPx = 120;
/** Older pages load when the view comes this close to the top. */
const olderWithinPx = 600;
const firstGuessPx = 56;
/** A chat opened at its unread line shows this much of what was read above it. */
const unreadAbovePx = 40;
/** Older pages read at most while looking for a message to jump to. */
const jumpPages = 20;

export interface JumpRequest {
  messageId: string;
  /** Changes with every request, so the same message can be asked for twice. */
  seq: number;
}

interface RowProps {
  entry: ThreadEntry;
  chat: SelectedChat;
  observe: (el: HTMLElement | null) => void;
  highlighted: boolean;
  /** The one entry Tab stops at; the arrows move between the others. */
  tabbable: boolean;
}

/** Equal plain data: the thread is worked out anew when a page arrives, mostly into equal entries. */
function same(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null || Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => same((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]));
}

interface RowState {
  hovered: boolean;
  focused: boolean;
}

/**
 * One entry of the thread, drawn again only when what it shows changed, so scrolling and pages
 * arriving leave drawn entries be. A message's actions are drawn while the pointer is on it or the
 * focus in it; the entry itself takes the focus, so the keyboard reaches them too. The entry is
 * named by who wrote it and when, which a screen reader says on reaching it before what it holds.
 */
class Row extends Component<RowProps, RowState> {
  override state: RowState = { hovered: false, focused: false };
  private readonly enter = () => this.setState({ hovered: true });
  private readonly leave = () => this.setState({ hovered: false });
  private readonly focusIn = () => this.setState({ focused: true });
  private readonly focusOut = (event: FocusEvent) => {
    if (!(event.currentTarget as Node).contains(event.relatedTarget as Node | null)) this.setState({ focused: false });
  };

  override shouldComponentUpdate(next: RowProps, nextState: RowState): boolean {
    const before = this.props;
    return (
      nextState.hovered !== this.state.hovered ||
      nextState.focused !== this.state.focused ||
      before.chat !== next.chat ||
      before.observe !== next.observe ||
      before.highlighted !== next.highlighted ||
      before.tabbable !== next.tabbable ||
      !same(before.entry, next.entry)
    );
  }

  override render({ entry, chat, observe, highlighted, tabbable }: RowProps, { hovered, focused }: RowState) {
    const actionable = hasActions(entry, chat);
    return (
      <li
        ref={observe}
        data-id={entry.id}
        class={entry.continues ? "thread-item thread-item-continues" : "thread-item"}
        data-highlighted={highlighted || undefined}
        aria-label={`${authorOf(entry)}, ${messageTime(entry.at)}`}
        tabIndex={tabbable ? 0 : -1}
        onPointerEnter={actionable ? this.enter : undefined}
        onPointerLeave={actionable ? this.leave : undefined}
        onFocusIn={this.focusIn}
        onFocusOut={this.focusOut}
      >
        {entry.day && (
          <div class="day-label">
            <span>{dayText(entry.at, entry.day)}</span>
          </div>
        )}
        {entry.unreadBefore && (
          <div class="unread-line">
            <span>{t("Unread messages")}</span>
          </div>
        )}
        <Bubble entry={entry} chat={chat} active={actionable && (hovered || focused)} />
      </li>
    );
  }
}

export function Thread(props: { app: ChatsApp; chat: SelectedChat; jump: JumpRequest | null; onJumpMissed: () => void }) {
  const { app, chat } = props;
  const entries = app.thread.value;
  const history = app.history.value;
  const scroller = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  /** The sum of the heights known, for the estimate of the rest. */
  const heightSum = useRef(0);
  /** Entries whose height became known or changed since the offsets were last worked out. */
  const remeasured = useRef(new Set<string>());
  /** The entries drawn last, where the ones remeasured are. */
  const drawn = useRef({ start: 0, end: 0 });
  const [measured, setMeasured] = useState(0);
  const [view, setView] = useState({ top: 0, height: 800 });
  const atEnd = useRef(true);
  const anchor = useRef<{ id: string; index: number; count: number; within: number } | null>(null);
  const pendingJump = useRef<{ request: JumpRequest; pages: number } | null>(null);
  const [highlight, setHighlight] = useState<string | null>(null);
  const firstPaint = useRef(true);
  const lastId = useRef<string | undefined>(undefined);
  const viewSyncQueued = useRef(false);
  const shownFirst = useRef<string | undefined>(undefined);
  const narrow = useRef(false);
  const widenQueued = useRef(false);
  const [, widened] = useState(0);
  const olderWanted = useRef(false);

  const observer = useMemo(
    () =>
      new ResizeObserver((changes) => {
        let changed = false;
        for (const change of changes) {
          const el = change.target as HTMLElement;
          const id = el.dataset["id"];
          if (!id) continue;
          const height = el.getBoundingClientRect().height;
          const known = heights.current.get(id);
          if (Math.abs((known ?? -1) - height) > 0.5) {
            heights.current.set(id, height);
            heightSum.current += height - (known ?? 0);
            remeasured.current.add(id);
            changed = true;
          }
        }
        // Drawn again in the next frame, not inside the observer's own round.
        if (changed) requestAnimationFrame(() => setMeasured((n) => n + 1));
      }),
    [],
  );
  useEffect(() => () => observer.disconnect(), [observer]);
  // One ref callback per entry id, so drawing again does not observe an element anew.
  const observe = useMemo(() => {
    const callbacks = new Map<string, (el: HTMLElement | null) => void>();
    return (id: string) => {
      let callback = callbacks.get(id);
      if (!callback) {
        let current: HTMLElement | null = null;
        callback = (el) => {
          if (current) observer.unobserve(current);
          current = el;
          if (el) observer.observe(el);
          else callbacks.delete(id);
        };
        callbacks.set(id, callback);
      }
      return callback;
    };
  }, [observer]);

  // Worked out for every entry when the entries change in another way; a message added at the end
  // only extends them, a page added above only shifts them, and heights measured in the entries drawn
  // move only those entries and shift the ones after them, so a long thread takes any of these
  // without summing all its heights again.
  const laidOut = useRef<{ entries: readonly ThreadEntry[]; measured: number; guess: number; offsets: Float64Array } | null>(null);
  const offsets = useMemo(() => {
    const before = laidOut.current;
    const count = entries.length;
    const changed = remeasured.current;
    if (before && before.entries === entries && before.measured !== measured) {
      let low = count;
      let high = -1;
      let found = 0;
      for (let i = drawn.current.start; i < Math.min(drawn.current.end, count); i++) {
        if (!changed.has(entries[i]!.id)) continue;
        found++;
        low = Math.min(low, i);
        high = i;
      }
      if (found === changed.size) {
        changed.clear();
        const next = before.offsets.slice();
        for (let i = low; i <= high; i++) next[i + 1] = next[i]! + (heights.current.get(entries[i]!.id) ?? before.guess);
        const shift = high >= 0 ? next[high + 1]! - before.offsets[high + 1]! : 0;
        if (shift !== 0) for (let i = high + 2; i <= count; i++) next[i]! += shift;
        laidOut.current = { ...before, measured, offsets: next };
        return next;
      }
    }
    if (
      before &&
      before.measured === measured &&
      count === before.entries.length + 1 &&
      (count === 1 || (entries[0] === before.entries[0] && entries[count - 2] === before.entries[count - 2]))
    ) {
      const next = new Float64Array(count + 1);
      next.set(before.offsets);
      next[count] = next[count - 1]! + (heights.current.get(entries[count - 1]!.id) ?? before.guess);
      laidOut.current = { ...before, entries, offsets: next };
      return next;
    }
    const added = before && before.measured === measured && before.entries.length > 0 ? count - before.entries.length : 0;
    if (added > 0 && before!.entries.every((entry, i) => entries[added + i]!.id === entry.id)) {
      // Older entries arrived above: those already laid out keep their heights, shifted down.
      const next = new Float64Array(count + 1);
      for (let i = 0; i < added; i++) next[i + 1] = next[i]! + (heights.current.get(entries[i]!.id) ?? before!.guess);
      const shift = next[added]!;
      for (let i = 1; i <= before!.entries.length; i++) next[added + i] = before!.offsets[i]! + shift;
      laidOut.current = { ...before!, entries, offsets: next };
      return next;
    }
    changed.clear();
    const guess = heights.current.size > 0 ? heightSum.current / heights.current.size : firstGuessPx;
    const next = offsetsOf(count, (i) => heights.current.get(entries[i]!.id) ?? guess);
    laidOut.current = { entries, measured, guess, offsets: next };
    return next;
  }, [entries, measured]);
  const total = offsets[entries.length] ?? 0;
  // Entry id → index, made only when an anchor is not where it was or a page's length below it
  // (never while following the end).
  const indexOf = useMemo(() => {
    let index: Map<string, number> | null = null;
    return (found: { id: string; index: number; count: number }) => {
      for (const at of [found.index + entries.length - found.count, found.index]) if (entries[at]?.id === found.id) return at;
      return (index ??= new Map(entries.map((e, i) => [e.id, i]))).get(found.id);
    };
  }, [entries]);
  // Where the view's top belongs: the entry that was first in view stays where it was through
  // older pages arriving and heights becoming known, unless the view follows the end.
  const kept = anchor.current && !atEnd.current && !pendingJump.current ? indexOf(anchor.current) : undefined;
  // A chat just opened is drawn where it will be shown (its end, or its unread line), not at its top first.
  const opening = firstPaint.current && entries.length > 0 && !pendingJump.current;
  const unreadAt = opening ? entries.findIndex((e) => e.unreadBefore) : -1;
  const openingTop = unreadAt > 0 ? Math.max(0, offsets[unreadAt]! - unreadAbovePx) : Math.max(0, total - view.height);
  const top = kept !== undefined ? offsets[kept]! + anchor.current!.within : opening ? openingTop : view.top;
  if (entries[0]?.id !== shownFirst.current) {
    shownFirst.current = entries[0]?.id;
    narrow.current = entries.length > 0;
  }
  const { start, end } = rangeOf(offsets, top - (narrow.current ? firstMarginPx : marginPx), top + view.height + marginPx);
  drawn.current = { start, end };
  const slice = entries.slice(start, end);
  // The entry last focused stays the thread's Tab stop while it is drawn, else the newest drawn one.
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const stopId = slice.some((e) => e.id === focusedId) ? focusedId : slice[slice.length - 1]?.id;

  const gapToEnd = () => {
    const el = scroller.current;
    return el ? el.scrollHeight - el.scrollTop - el.clientHeight : 0;
  };
  /** Remembers the first entry in view and how far into it the view starts. */
  const noteAnchor = (scrollTop: number) => {
    // A pixel of slack: the view's top is a whole pixel, the entries' places are not.
    const first = entries.length > 0 ? rangeOf(offsets, scrollTop + 1, scrollTop + 1).start : -1;
    const entry = entries[first];
    anchor.current = entry ? { id: entry.id, index: first, count: entries.length, within: scrollTop - offsets[first]! } : null;
  };

  // The user's own new message brings the thread to its end.
  const newest = entries[entries.length - 1];
  if (newest?.id !== lastId.current) {
    if (lastId.current !== undefined && newest?.mine && newest.pending) atEnd.current = true;
    lastId.current = newest?.id;
  }

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const opened = firstPaint.current && entries.length > 0;
    if (opened) {
      firstPaint.current = false;
      const unread = opening ? unreadAt : entries.findIndex((e) => e.unreadBefore);
      if (unread > 0) {
        atEnd.current = false;
        el.scrollTop = Math.max(0, offsets[unread]! - unreadAbovePx);
      }
    }
    const jump = pendingJump.current;
    if (jump) {
      const index = entries.findIndex((e) => e.id === jump.request.messageId);
      if (index >= 0) {
        const node = el.querySelector<HTMLElement>(`li[data-id="${CSS.escape(jump.request.messageId)}"]`);
        if (node) {
          pendingJump.current = null;
          atEnd.current = false;
          node.scrollIntoView({ block: "center" });
          setHighlight(jump.request.messageId);
        } else el.scrollTop = Math.max(0, offsets[index]! - el.clientHeight / 2);
      }
    } else if (atEnd.current) {
      el.scrollTop = el.scrollHeight;
    } else if (kept !== undefined && Math.abs(el.scrollTop - top) > 0.5) {
      el.scrollTop = top;
    }
    noteAnchor(el.scrollTop);
    // A chat just opened takes its view at once, so a change before the next frame is not drawn
    // from its top. Otherwise what is drawn follows where the view really is, also when moving it
    // fired no scroll event, in the next frame: followed at once, rows drawn taller or shorter than
    // their estimate move the end, which moves the rows drawn, and the thread can swing between two
    // places forever without the page ever getting to measure them or to answer.
    if (opened) setView({ top: el.scrollTop, height: el.clientHeight });
    else if (!viewSyncQueued.current && (Math.abs(el.scrollTop - view.top) > 1 || el.clientHeight !== view.height)) {
      viewSyncQueued.current = true;
      requestAnimationFrame(() => {
        viewSyncQueued.current = false;
        const now = scroller.current;
        if (!now) return;
        const { scrollTop, clientHeight } = now;
        setView((v) => (Math.abs(scrollTop - v.top) > 1 || clientHeight !== v.height ? { top: scrollTop, height: clientHeight } : v));
      });
    }
    app.threadShown(gapToEnd());
    if (narrow.current && !widenQueued.current) {
      widenQueued.current = true;
      // In the frame after the one that draws this, and like every drawing of the thread in a frame's
      // callbacks, after its scroll events: a view the user moved meanwhile is not put back.
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          widenQueued.current = false;
          narrow.current = false;
          widened((n) => n + 1);
        }),
      );
    }
    // Asked once the view the user scrolled to is drawn, so drawing it never waits on the request.
    if (olderWanted.current) {
      olderWanted.current = false;
      if (history.more && !history.loadingOlder) void app.loadOlder();
    }
  });

  // A jump to a message not loaded yet reads older pages until it shows, or gives up; a chat just
  // opened first waits for its newest page, which tells whether older ones exist.
  useEffect(() => {
    if (!props.jump) return;
    pendingJump.current = { request: props.jump, pages: 0 };
    setMeasured((n) => n + 1);
  }, [props.jump?.seq]);
  useEffect(() => {
    const jump = pendingJump.current;
    if (!jump || entries.some((e) => e.id === jump.request.messageId) || history.loadingOlder || !history.settled) return;
    if (!history.more || jump.pages >= jumpPages) {
      pendingJump.current = null;
      props.onJumpMissed();
      return;
    }
    jump.pages++;
    void app.loadOlder();
  }, [entries, history.loadingOlder, history.more, history.settled, props.jump?.seq]);

  useEffect(() => {
    if (!highlight) return;
    const timer = setTimeout(() => setHighlight(null), 1_500);
    return () => clearTimeout(timer);
  }, [highlight]);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const resized = new ResizeObserver(() => setView({ top: el.scrollTop, height: el.clientHeight }));
    resized.observe(el);
    return () => resized.disconnect();
  }, []);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const gap = gapToEnd();
    atEnd.current = gap <= 2;
    setView({ top: el.scrollTop, height: el.clientHeight });
    noteAnchor(el.scrollTop);
    app.threadShown(gap);
    if (el.scrollTop < olderWithinPx) olderWanted.current = true;
  };

  const onFocusIn = (event: FocusEvent) => {
    const item = (event.target as Element).closest<HTMLElement>("li[data-id]");
    if (item?.dataset["id"]) setFocusedId(item.dataset["id"]);
  };
  // Up and Down step from entry to entry, Home and End go to the first and last drawn; keys pressed
  // in an entry's own controls are theirs.
  const onKeyDown = (event: KeyboardEvent) => {
    const item = event.target as HTMLElement;
    if (item.parentElement !== event.currentTarget) return;
    const items = (event.currentTarget as HTMLElement).children;
    const next =
      event.key === "ArrowUp"
        ? item.previousElementSibling
        : event.key === "ArrowDown"
          ? item.nextElementSibling
          : event.key === "Home"
            ? items[0]
            : event.key === "End"
              ? items[items.length - 1]
              : undefined;
    if (next === undefined) return;
    event.preventDefault();
    if (!(next instanceof HTMLElement)) return;
    next.focus({ preventScroll: true });
    next.scrollIntoView({ block: "nearest" });
    // Noted at once: drawing again before the scroll event would put a thread that was at its end back there.
    onScroll();
  };

  return (
    <div class="thread-area">
      {history.loadingOlder && (
        <div class="thread-older">
          <Spinner />
        </div>
      )}
      <div class="thread-scroll" ref={scroller} onScroll={onScroll}>
        <ol
          class="thread-entries"
          aria-label={t("Messages")}
          onFocusIn={onFocusIn}
          onKeyDown={onKeyDown}
          style={{ paddingBlockStart: `${offsets[start] ?? 0}px`, paddingBlockEnd: `calc(${total - (offsets[end] ?? total)}px + var(--space-3))` }}
        >
          {slice.map((entry) => (
            <Row
              key={entry.id}
              entry={entry}
              chat={chat}
              observe={observe(entry.id)}
              highlighted={highlight === entry.id}
              tabbable={entry.id === stopId}
            />
          ))}
        </ol>
      </div>
    </div>
  );
}
