// Times of voice notes and recordings as minutes and two-digit seconds.
import { formatNumber } from "../i18n";

/** "m:ss" for a number of seconds (rounded down). */
export function clockText(seconds: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  return `${formatNumber(Math.floor(whole / 60))}:${formatNumber(whole % 60, { minimumIntegerDigits: 2 })}`;
}

/** A transfer's progress as a whole percentage. */
export const percentOf = (done: number, count: number): number => (count > 0 ? Math.floor((done / count) * 100) : 0);
