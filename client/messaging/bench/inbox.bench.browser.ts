// Inbox throughput in Chromium: application items applied per second (each its own device step
// with real IndexedDB, Web Locks and the device core module) with 1, 100, 1,000 and 5,000 groups in
// the receiving device's state, the vault bytes written per step, the time to open the vault and
// start again, and the set-up time of a chat's group with 5 devices, with the goals beside them.
// The senders are pages of their own over in-memory storage; the receiver uses the browser's.
import { loadDeviceCore } from "@nalvek/core-loader";
import { IDBFactory } from "fake-indexeddb";
import { inject, it } from "vitest";
import { pageLocks } from "../../platform/locks";
import { randomBytes } from "../../platform/bytes";
import { MemoryLocks } from "../../platform/testing/memory-locks";
import type { Login, Page } from "../testing/page";
import { TestClock, openPage } from "../testing/page";
import type { BenchWorld } from "./inbox-runs";
import type { ThroughputRow } from "./inbox-runs";
import { groupSetUpMs, inboxThroughputRow, throughputHeader, throughputLine } from "./inbox-runs";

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

/** Bytes put into the browser's vault database (only the measured device keeps its vault there). */
let vaultBytes = 0;
const put = IDBObjectStore.prototype.put;
IDBObjectStore.prototype.put = function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
  if (this.transaction.db.name === "corvane-vault") vaultBytes += sizeOf(value);
  return put.call(this, value, key);
};

function sizeOf(value: unknown): number {
  if (value instanceof Uint8Array) return value.byteLength;
  if (typeof value === "string") return value.length;
  if (typeof value === "object" && value !== null) return Object.values(value).reduce((sum: number, v) => sum + sizeOf(v) + 8, 0);
  return 8;
}

const world: BenchWorld = {
  account,
  anotherLogin,
  connect: async (a, b) => void (await devPost("/v1/dev/connections", { userIds: [a.userId, b.userId] })),
  page,
  vaultBytesWritten: () => vaultBytes,
};

const clearBrowserStorage = () => {
  for (const name of ["corvane-vault", "nalvek-cache"]) indexedDB.deleteDatabase(name);
};

const goalPerSecond = 250;
const goalSpread = 1.2;
const goalBytesPerStep = 4096;

function goals(rows: ThroughputRow[]): string[] {
  const first = rows[0]!;
  const lines = rows.map((row) => {
    const spread = first.perSecond / row.perSecond;
    const rate = `${row.perSecond.toFixed(0)} items/s (goal ≥ ${goalPerSecond}: ${row.perSecond >= goalPerSecond ? "met" : "missed"})`;
    const against =
      row === first ? "" : `, 1-group rate ÷ this ${spread.toFixed(2)} (goal ≤ ${goalSpread}: ${spread <= goalSpread ? "met" : "missed"})`;
    return `${String(row.groups).padStart(5)} groups: ${rate}${against}`;
  });
  const at1000 = rows.find((r) => r.groups === 1000);
  if (at1000?.bytesPerStep != null) {
    const met = at1000.bytesPerStep <= goalBytesPerStep ? "met" : "missed";
    lines.push(`vault bytes written per step at 1,000 groups: ${at1000.bytesPerStep.toFixed(0)} (goal ≤ ${goalBytesPerStep}: ${met})`);
  }
  if (at1000) lines.push(`open the vault and start the engine and chat marks with 1,000 groups: ${at1000.openAndStartMs.toFixed(1)} ms`);
  return lines;
}

it("prints inbox throughput and group set-up times", async () => {
  const lines = [throughputHeader];
  const rows: ThroughputRow[] = [];
  for (const groups of inject("benchGroups").split(",").map(Number)) {
    clearBrowserStorage();
    const row = await inboxThroughputRow(world, groups);
    rows.push(row);
    lines.push(throughputLine(row));
  }
  lines.push("", ...goals(rows));

  const times: number[] = [];
  for (let run = 0; run < 5; run++) {
    clearBrowserStorage();
    times.push(await groupSetUpMs(world));
  }
  times.sort((x, y) => x - y);
  lines.push("", `ensureGroup with 5 devices, 5 runs: median ${times[2]!.toFixed(1)} ms, min ${times[0]!.toFixed(1)}, max ${times[4]!.toFixed(1)}`);
  console.log(lines.join("\n"));
});
