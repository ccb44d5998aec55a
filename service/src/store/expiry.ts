import type { App } from "../app.ts";
import { eraseMessage } from "./messages.ts";

const SWEEP_MS = 1000;
/** Uploads never finished, or finished but never sent with a message, stop counting after a day. */
export const STRAY_UPLOAD_MS = 86_400_000;

/** One pass: erases messages whose chat lifetime has run out and stray uploads. */
export function sweep(app: App, now = Date.now()): void {
  const due = app.db.prepare("SELECT chat_id, message_id FROM messages WHERE expires_at IS NOT NULL AND expires_at <= ? LIMIT 500").all(now) as {
    chat_id: string;
    message_id: string;
  }[];
  app.db.transaction(() => {
    for (const m of due) eraseMessage(app.db, m.chat_id, m.message_id);
    app.db.prepare("DELETE FROM files WHERE message_id IS NULL AND created_at <= ?").run(now - STRAY_UPLOAD_MS);
  })();
}

/** Runs the sweep every second; returns the stop function. */
export function startExpirySweep(app: App): () => void {
  const timer = setInterval(() => {
    try {
      sweep(app);
    } catch (e) {
      console.error("expiry sweep failed:", e);
    }
  }, SWEEP_MS);
  timer.unref();
  return () => clearInterval(timer);
}
