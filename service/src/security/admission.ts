import type { App } from "../app.ts";
import type { Caller } from "./sessions.ts";
import { ServiceError } from "../http/errors.ts";

const addressKey = (address: string) => `a:${address}`;

function refuseIfSpent(wait: number): void {
  if (wait > 0) throw new ServiceError(429, "rate_limited", `Too many requests. Try again in ${wait} seconds.`, { retryAfter: wait });
}

/** Admits a request that needs no token, on its address's budget. */
export function admitAnyone(app: App, address: string): void {
  refuseIfSpent(app.rate.take(addressKey(address)));
}

/**
 * Admits a signed-in request. The address's budget is checked before the token is looked at, so
 * guessing tokens is limited too: a token that fails costs the address, a good one its session.
 */
export function admitCaller(app: App, address: string, authorization: string | undefined, persona: string | undefined): Caller {
  refuseIfSpent(app.rate.waitFor(addressKey(address)));
  let caller: Caller;
  try {
    caller = app.sessions.authenticate(authorization, persona);
  } catch (e) {
    app.rate.take(addressKey(address));
    throw e;
  }
  refuseIfSpent(app.rate.take(`s:${caller.sessionId}`));
  return caller;
}
