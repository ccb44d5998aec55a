// The host's credential store on a desktop session that lives long: every session refresh replaces
// the refresh token, and gnome-keyring writes a warning line for each replaced item.
import { afterAll, beforeAll, expect, test } from "vitest";
import type { Page } from "puppeteer-core";
import { appOrigin, openChannel, startHost, type Host } from "./lib/host.ts";
import { startSession, type Session } from "./lib/session.ts";

let session: Session;
let host: Host;
let page: Page;

beforeAll(async () => {
  session = await startSession();
  host = await startHost(session);
  page = await host.page();
  await page.goto(`${appOrigin}/_test/`);
  await openChannel(page);
});

afterAll(async () => {
  if (process.env.NALVEK_E2E_DEBUG) console.log(host?.output());
  await host?.stop();
  await session?.close();
});

// Several times as many as the warnings an unread output pipe of the daemon held (under 300).
const replacements = 1000;

/** Stores the token under new values, from the page; answers the first failure. */
function replaceToken(from: number, count: number): Promise<string | null> {
  return page.evaluate(
    async (from, count) => {
      const hostCall = (window as unknown as { hostCall(name: string, args: unknown): Promise<{ ok: boolean; value: unknown }> }).hostCall;
      for (let i = from; i < from + count; i++) {
        const answer = await hostCall("token_set", { token: `refresh-${i}` });
        if (!answer.ok) return `write ${i}: ${String(answer.value)}`;
      }
      return null;
    },
    from,
    count,
  );
}

test("the Secret Service still answers after the refresh token was replaced a thousand times", async () => {
  // In rounds, as one evaluation may take no longer than the protocol's time limit.
  const round = 250;
  for (let from = 0; from < replacements; from += round) expect(await replaceToken(from, round)).toBeNull();

  await host.stop();
  host = await startHost(session);
  page = await host.page();
  await page.goto(`${appOrigin}/_test/`);
  await openChannel(page);
  const read = await page.evaluate(() => (window as unknown as { hostCall(name: string): Promise<unknown> }).hostCall("token_get"));
  expect(read).toEqual({ ok: true, value: `refresh-${replacements - 1}` });
});
