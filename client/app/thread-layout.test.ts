import { describe, expect, it } from "vitest";
import type { LaidOut } from "./thread-layout";
import { UnreadLine, dayLabel, layOut } from "./thread-layout";

const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const now = at(2024, 6, 12, 15);
const minute = 60_000;
const from = (who: string, time: number, mine = false): LaidOut => ({ from: who, at: time, mine });

describe("date labels", () => {
  it.each<[string, number, ReturnType<typeof dayLabel>]>([
    ["today", at(2024, 6, 12, 0, 1), { form: "today" }],
    ["yesterday, just before midnight", at(2024, 6, 11, 23, 59), { form: "yesterday" }],
    ["two days back", at(2024, 6, 10), { form: "weekday" }],
    ["six days back", at(2024, 6, 6, 1), { form: "weekday" }],
    ["seven days back", at(2024, 6, 5, 23), { form: "date", withYear: false }],
    ["last year", at(2023, 12, 31), { form: "date", withYear: true }],
  ])("%s", (_name, time, label) => {
    expect(dayLabel(time, now)).toEqual(label);
  });
});

describe("grouping and date labels in the thread", () => {
  const placements = (entries: LaidOut[], read = Infinity) => layOut(entries, read, now).map((p) => [p.day?.form ?? null, p.continues]);

  it.each<[string, LaidOut[], [string | null, boolean][]]>([
    [
      "4 minutes apart: one group",
      [from("a", now - 10 * minute), from("a", now - 6 * minute)],
      [
        ["today", false],
        [null, true],
      ],
    ],
    [
      "6 minutes apart: two groups",
      [from("a", now - 10 * minute), from("a", now - 4 * minute)],
      [
        ["today", false],
        [null, false],
      ],
    ],
    [
      "another author: a new group",
      [from("a", now - 2 * minute), from("b", now - minute)],
      [
        ["today", false],
        [null, false],
      ],
    ],
    [
      "across midnight: two groups with a label between",
      [from("a", at(2024, 6, 11, 23, 58)), from("a", at(2024, 6, 12, 0, 1))],
      [
        ["yesterday", false],
        ["today", false],
      ],
    ],
    [
      "a pin note never joins a group",
      [from("a", now - 2 * minute), { from: null, at: now - minute, mine: false }],
      [
        ["today", false],
        [null, false],
      ],
    ],
  ])("%s", (_name, entries, expected) => {
    expect(placements(entries)).toEqual(expected);
  });

  it("starts a new group at the first unread message, with the line before it", () => {
    const entries = [from("me", now - 9 * minute, true), from("a", now - 8 * minute), from("a", now - 7 * minute), from("a", now - 6 * minute)];
    const laid = layOut(entries, now - 8 * minute, now);
    expect(laid.map((p) => [p.unreadBefore, p.continues])).toEqual([
      [false, false],
      [false, false],
      [true, false],
      [false, true],
    ]);
  });

  it("puts no line before the user's own messages, however late", () => {
    expect(layOut([from("me", now, true)], 0, now)[0]!.unreadBefore).toBe(false);
  });
});

describe("the unread line while reading along", () => {
  it.each<[string, boolean, number, boolean]>([
    ["present at the end: the mark follows", true, 40, true],
    ["scrolled up: the line stays", true, 400, false],
    ["away: the line stays", false, 0, false],
  ])("%s", (_name, present, gap, moves) => {
    const line = new UnreadLine();
    line.opened(100);
    expect(line.arrived(200, present, gap)).toBe(moves);
    expect(line.readMark).toBe(moves ? 200 : 100);
  });
});
