// The arithmetic of a list that draws only what is in view: where each item starts, given the
// heights measured so far (an estimate for the rest), and which items meet a span of pixels.

/** Start offsets of the items, and the total height at the end (length n + 1). */
export function offsetsOf(count: number, heightOf: (index: number) => number): Float64Array {
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i]! + heightOf(i);
  return offsets;
}

/** The first index whose item ends after `y` (count when none does). */
function firstEndingAfter(offsets: Float64Array, y: number): number {
  let low = 0;
  let high = offsets.length - 1;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (offsets[mid + 1]! > y) high = mid;
    else low = mid + 1;
  }
  return low;
}

/** The items [start, end) that meet the span from `top` to `bottom`. */
export function rangeOf(offsets: Float64Array, top: number, bottom: number): { start: number; end: number } {
  const count = offsets.length - 1;
  if (count === 0) return { start: 0, end: 0 };
  const start = Math.min(firstEndingAfter(offsets, Math.max(0, top)), count - 1);
  let end = start;
  while (end < count && offsets[end]! < bottom) end++;
  return { start, end: Math.max(end, start + 1) };
}
