import { describe, expect, it } from "vitest";
import { offsetsOf, rangeOf } from "./virtual";

describe("drawing only what is in view", () => {
  const offsets = offsetsOf(10_000, (i) => (i % 2 === 0 ? 40 : 60));

  it("adds up the heights", () => {
    expect([offsets[0], offsets[1], offsets[2], offsets[10_000]]).toEqual([0, 40, 100, 500_000]);
  });

  it.each<[string, number, number, { start: number; end: number }]>([
    ["the top", 0, 150, { start: 0, end: 4 }],
    ["inside an item", 120, 130, { start: 2, end: 3 }],
    ["a span starting exactly where an item ends", 100, 140, { start: 2, end: 3 }],
    ["the end", 499_990, 600_000, { start: 9_999, end: 10_000 }],
    ["past the end", 600_000, 700_000, { start: 9_999, end: 10_000 }],
  ])("%s", (_name, top, bottom, range) => {
    expect(rangeOf(offsets, top, bottom)).toEqual(range);
  });

  it("draws nothing of an empty list", () => {
    expect(
      rangeOf(
        offsetsOf(0, () => 10),
        0,
        100,
      ),
    ).toEqual({ start: 0, end: 0 });
  });
});
