// The layout of a chat's thread: the date labels, which entries continue the group of the one
// before them, and where the unread line stands. Pure, so the rules are tested without a page.

/** Entries closer than this (same author, same day) form one group. */
export const groupWithinMs = 300_000;
/** The thread counts as read along while its end is at most this far below the view. */
export const nearEndPx = 120;

/** How a date label is written: "Today", "Yesterday", the weekday within a week, else the date. */
export type DayLabel = { form: "today" } | { form: "yesterday" } | { form: "weekday" } | { form: "date"; withYear: boolean };

/** One drawn entry of the thread as far as the layout is concerned. */
export interface LaidOut {
  at: number;
  /** Who wrote it; null for notes (a pin), which never join a group. */
  from: string | null;
  mine: boolean;
}

export interface Placement {
  /** The date label standing before the entry, if any. */
  day: DayLabel | null;
  /** The unread line stands before the entry. */
  unreadBefore: boolean;
  /** No new heading or spacing: the entry continues the group of the one before. */
  continues: boolean;
}

const dayMs = 86_400_000;
const hourMs = 3_600_000;

/** Whole local calendar days since the epoch; the zone's offset is read once per hour of time. */
class Days {
  private readonly offsets = new Map<number, number>();

  of(at: number): number {
    const hour = Math.floor(at / hourMs);
    let offset = this.offsets.get(hour);
    if (offset === undefined) {
      offset = new Date(at).getTimezoneOffset() * 60_000;
      this.offsets.set(hour, offset);
    }
    return Math.floor((at - offset) / dayMs);
  }
}

export function dayLabel(at: number, now: number, days = new Days()): DayLabel {
  const back = days.of(now) - days.of(at);
  if (back === 0) return { form: "today" };
  if (back === 1) return { form: "yesterday" };
  if (back > 1 && back < 7) return { form: "weekday" };
  return { form: "date", withYear: new Date(at).getFullYear() !== new Date(now).getFullYear() };
}

/** Where an entry goes, given the one before it and whether the unread line already stands higher up. */
export function placeAfter(
  before: LaidOut | undefined,
  entry: LaidOut,
  lineAbove: boolean,
  readMark: number,
  now: number,
  days = new Days(),
): Placement {
  const newDay = !before || days.of(before.at) !== days.of(entry.at);
  const unreadBefore = !lineAbove && entry.from !== null && !entry.mine && entry.at > readMark;
  const continues =
    before !== undefined && !newDay && !unreadBefore && entry.from !== null && before.from === entry.from && entry.at - before.at < groupWithinMs;
  return { day: newDay ? dayLabel(entry.at, now, days) : null, unreadBefore, continues };
}

/** Where each entry goes: its date label, the unread line, and whether it continues a group. */
export function layOut(entries: readonly LaidOut[], readMark: number, now: number): Placement[] {
  const days = new Days();
  let lineAbove = false;
  return entries.map((entry, i) => {
    const placement = placeAfter(entries[i - 1], entry, lineAbove, readMark, now, days);
    lineAbove ||= placement.unreadBefore;
    return placement;
  });
}

/**
 * The read mark the unread line is measured from: the chat's mark when it was opened, moved
 * forward by each entry from another person that arrives while the user is present and the
 * thread sits near its end, so messages read as they arrive get no line.
 */
export class UnreadLine {
  private mark = 0;

  opened(readMark: number): void {
    this.mark = readMark;
  }

  get readMark(): number {
    return this.mark;
  }

  /** An entry from another person arrived; returns whether the mark moved. */
  arrived(at: number, present: boolean, gapToEnd: number): boolean {
    if (!present || gapToEnd > nearEndPx || at <= this.mark) return false;
    this.mark = at;
    return true;
  }
}
