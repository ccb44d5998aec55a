import type { App } from "./app.ts";
import { INACTIVITY_MONTHS, PASSWORD_TRIES_WINDOW_MS, SECURITY_EVENTS_MS } from "./settings.ts";
import { deleteAccount } from "./account-deletion.ts";

const SWEEP_MS = 1000;
/** Uploads never finished, or finished but never sent with a message, stop counting after a day. */
export const STRAY_UPLOAD_MS = 86_400_000;

/** The time `months` calendar months before `now`. */
function monthsBefore(now: number, months: number): number {
  const at = new Date(now);
  at.setUTCMonth(at.getUTCMonth() - months);
  return at.getTime();
}

/**
 * One pass: erases messages whose chat lifetime has run out, stray uploads, sign-in state past its
 * time and old security notices, ends sessions unused for longer than their account allows, and
 * deletes accounts away for longer than their owners chose.
 */
export function sweep(app: App, now = Date.now()): void {
  for (const months of INACTIVITY_MONTHS) {
    for (const accountId of app.accountRemoval.inactive(months, monthsBefore(now, months), 10)) deleteAccount(app, accountId, now);
  }
  const due = app.messages.due(now, 500);
  const unused = app.sessions.records.unused(now, 100);
  app.db.transaction(() => {
    for (const s of unused) {
      app.sessions.end(s.id, now);
      app.securityEvents.add(s.user_id, "session_terminated", now);
    }
    for (const m of due) app.messages.erase(m.chat_id, m.message_id);
    app.files.dropStray(now - STRAY_UPLOAD_MS);
    app.challenges.dropExpired(now);
    app.flows.dropExpired(now);
    app.codes.dropExpired(now);
    app.passwordFlows.dropExpired(now, now - PASSWORD_TRIES_WINDOW_MS);
    app.reauth.dropExpired(now);
    app.authenticators.dropExpired(now);
    app.emailChanges.dropExpired(now);
    app.securityEvents.dropBefore(now - SECURITY_EVENTS_MS);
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
