// Reading and saving the user's appearance. The pre-paint bootstrap applies the stored record
// before any module runs (and keeps "auto" in step with the system); this module changes it live.

import { applyAppearance } from "./apply";
import { type Appearance, appearanceKey, appearanceOf, storedRecord } from "./record";

export { type Appearance, type Accent, type TextSize, type Theme, accents, textSizes, themes } from "./record";

type Listener = (appearance: Appearance) => void;
const listeners = new Set<Listener>();
// A record the storage refused to keep; it stays in force for this page.
let unsaved: Record<string, unknown> | null = null;

function readStored(): Record<string, unknown> {
  if (unsaved) return unsaved;
  try {
    return storedRecord(localStorage.getItem(appearanceKey));
  } catch {
    return {};
  }
}

export function readAppearance(): Appearance {
  return appearanceOf(readStored(), navigator.language);
}

/**
 * Merges `changes` into the stored record and applies the result at once. A language change
 * reloads the page, so every text is produced again in the new language.
 */
export function saveAppearance(changes: Partial<Appearance>): void {
  const before = readAppearance();
  const record = { ...readStored(), ...changes };
  try {
    localStorage.setItem(appearanceKey, JSON.stringify(record));
    unsaved = null;
  } catch {
    unsaved = record;
  }
  const after = appearanceOf(record, navigator.language);
  applyAppearance(after);
  for (const listener of listeners) listener(after);
  if (after.lang !== before.lang) location.reload();
}

/** Calls `listener` after every save; returns the function that stops it. */
export function onAppearanceChange(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
