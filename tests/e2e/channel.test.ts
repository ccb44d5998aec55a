// The page's channel to the host: what it publishes, the commands, and the secret vault in the
// real Secret Service.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "puppeteer-core";
import { appOrigin, call, openChannel, startHost, type Host } from "./lib/host.ts";
import { startSession, type Session } from "./lib/session.ts";

let session: Session;
let host: Host;
let page: Page;

async function restartHost(): Promise<void> {
  await host.stop();
  host = await startHost(session);
  page = await host.page();
  await page.goto(`${appOrigin}/_test/`);
  await openChannel(page);
}

beforeAll(async () => {
  session = await startSession();
  host = await startHost(session);
  await host.page();
  page = (await host.page());
  await page.goto(`${appOrigin}/_test/`);
  await openChannel(page);
});

afterAll(async () => {
  if (process.env.NALVEK_E2E_DEBUG) console.log(host?.output());
  await host?.stop();
  await session?.close();
});

describe("channel", () => {
  test("publishes exactly the host object with its intended members", async () => {
    expect(await page.evaluate(() => (window as any).hostNames)).toEqual(["host"]);
    const members = await page.evaluate(() => {
      const host = (window as any).hostObject;
      const internal = new Set(["__id__", "__objectSignals__", "__propertyCache__", "unwrapQObject", "unwrapProperties", "propertyUpdate", "signalEmitted"]);
      return Object.keys(host).filter((k) => !internal.has(k)).sort();
    });
    // The web channel also lists each member under its full signature, for overload resolution.
    const names = new Set(members.map((m: string) => m.replace(/\(.*$/, "")));
    expect([...names].sort()).toEqual(
      ["call", "fetch", "fetchCancel", "fetchData", "fetchDone", "fetchHead", "hostEvent", "reply", "wsConnect", "wsDisconnect", "wsMessage", "wsSend"].sort(),
    );
  });

  test("an unknown command is refused by name", async () => {
    expect(await call(page, "no_such_command")).toEqual({ ok: false, value: "unknown command: no_such_command" });
  });
});
