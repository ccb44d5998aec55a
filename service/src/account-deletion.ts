import type { App } from "./app.ts";

/** Deletes an account with everything it keeps here, and drops its realtime sockets. */
export function deleteAccount(app: App, accountId: string, now = Date.now()): void {
  app.accountRemoval.remove(accountId, now);
  app.hub.close({ accountId });
}
