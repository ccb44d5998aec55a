// Inbox throughput in Chromium: application items applied per second (each its own device step
// with real IndexedDB, Web Locks and the device core module) with 1, 100 and 1,000 groups in the
// receiving device's state, and the set-up time of a chat's group with 5 devices. The senders are
// pages of their own over in-memory storage; the receiver uses the browser's.
import { loadDeviceCore } from "@nalvek/core-loader";
import { IDBFactory } from "fake-indexeddb";
import { inject, it } from "vitest";
import { pageLocks } from "../../platform/locks";
import { randomBytes } from "../../platform/bytes";
import { MemoryLocks } from "../../platform/testing/memory-locks";
import type { Login, Page } from "../testing/page";
import { TestClock, openPage } from "../testing/page";
import type { BenchWorld } from "./inbox-runs";
import { groupSetUpMs, inboxThroughputRow } from "./inbox-runs";

const origin = inject("serviceOrigin");
let people = 0;

async function devPost<T>(path: string, body: unknown): Promise<T> {
  const answer = await fetch(`${origin}${path}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  const text = await answer.text();
  if (!answer.ok) throw new Error(`${path}: ${answer.status} ${text}`);
  return (text ? JSON.parse(text) : undefined) as T;
}

const account = (who: string) => devPost<Login>("/v1/dev/accounts", { username: `bb_${who}_${Date.now() % 1e6}_${people++}` });
const anotherLogin = async (of: Login) => ({ ...(await devPost<Login>(`/v1/dev/accounts/${of.userId}/sessions`, {})), username: of.username });

/** The measured device keeps its state in the browser's own storage; the others in memory. */
function page(login: Login, browserStorage: boolean, clock?: TestClock): Promise<Page> {
  return openPage({
    origin,
    fetch: (input, init) => fetch(input, init),
    loadCore: loadDeviceCore,
    factory: browserStorage ? indexedDB : new IDBFactory(),
    locks: browserStorage ? pageLocks()! : new MemoryLocks(),
    login,
    historyKey: randomBytes(32),
    ...(clock ? { clock } : {}),
  });
}

const world: BenchWorld = {
  account,
  anotherLogin,
  connect: async (a, b) => void (await devPost("/v1/dev/connections", { userIds: [a.userId, b.userId] })),
  page,
};

const clearBrowserStorage = () => {
  for (const name of ["corvane-vault", "nalvek-cache"]) indexedDB.deleteDatabase(name);
};

it("prints inbox throughput and group set-up times", async () => {
  const lines = ["groups in state | items | items/s | ms per item"];
  for (const groups of [1, 100, 1000]) {
    clearBrowserStorage();
    lines.push(await inboxThroughputRow(world, groups));
  }

  const times: number[] = [];
  for (let run = 0; run < 5; run++) {
    clearBrowserStorage();
    times.push(await groupSetUpMs(world));
  }
  times.sort((x, y) => x - y);
  lines.push("", `ensureGroup with 5 devices, 5 runs: median ${times[2]!.toFixed(1)} ms, min ${times[0]!.toFixed(1)}, max ${times[4]!.toFixed(1)}`);
  console.log(lines.join("\n"));
});
