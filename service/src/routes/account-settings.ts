import { z } from "zod";
import type { App } from "../app.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { parseBody } from "../http/validate.ts";
import { conflict } from "../http/errors.ts";
import { requireConfirmed, username } from "./auth-parts.ts";
import { publicUser } from "./lookups.ts";

/** The account's own settings: its username. Only a confirmed session changes them. */
export function accountSettingsRoutes(app: App): Route[] {
  const { db, users, flows } = app;

  return [
    signedIn("PUT", "/v1/accounts/me/username", (req, caller) => {
      const body = parseBody(z.object({ username: z.string().max(64) }), req.body);
      const name = username(body.username);
      requireConfirmed(caller);
      db.transaction(() => {
        if (publicUser(app, caller.accountId).username === name) return;
        const holder = users.byUsername(name);
        // a sign-up in progress holds the name it picked until it completes or ends
        if ((holder && holder.id !== caller.accountId) || flows.usernameHeld(name, "", Date.now()) || !users.setUsername(caller.accountId, name)) {
          throw conflict("username_taken", "This username is taken.");
        }
        app.securityEvents.add(caller.accountId, "username_changed");
      })();
      return ok({ username: name });
    }),
  ];
}
