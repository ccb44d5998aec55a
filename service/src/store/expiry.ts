import type { App } from "../app.ts";
import { eraseMessage } from "./messages.ts";

const SWEEP_MS = 1000;

/** Erases messages whose chat lifetime has run out; returns the stop function. */
export function startExpirySweep(app: App): () => void {
  const sweep = () => {
    const due = app.db.prepare("SELECT chat_id, message_id FROM messages WHERE expires_at IS NOT NULL AND expires_at <= ? LIMIT 500").all(Date.now()) as {
      chat_id: string;
      message_id: string;
    }[];
    if (due.length === 0) return;
    app.db.transaction(() => {
      for (const m of due) eraseMessage(app.db, m.chat_id, m.message_id);
    })();
  };
  const timer = setInterval(() => {
    try {
      sweep();
    } catch (e) {
      console.error("expiry sweep failed:", e);
    }
  }, SWEEP_MS);
  timer.unref();
  return () => clearInterval(timer);
}
