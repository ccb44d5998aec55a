// Inbox throughput (application items applied per second, each in its own device step) as the
// receiving device's state holds 1, 100 and 1,000 groups, and the time to set up the group of a
// chat with 5 devices. Real device core module, WebCrypto and the development service on
// loopback; IndexedDB is fake-indexeddb (Node), so the figures include its costs.
import { randomBytes } from "../../platform/bytes";
import { startDevService } from "../../platform/testing/dev-service";
import { loadNodeCore } from "../../platform/testing/node-core";
import { Computer, DevControls, startPage } from "../testing/devices";
import type { Login } from "../testing/devices";
import type { BenchWorld } from "./inbox-runs";
import { groupSetUpMs, inboxThroughputRow, throughputHeader, throughputLine } from "./inbox-runs";

await loadNodeCore();
const service = await startDevService();
const dev = new DevControls(service);
let people = 0;
// A login's measured pages share one computer, so that a page started again finds its vault.
const computers = new Map<string, Computer>();
const computerOf = (login: Login, measured: boolean) => {
  if (!measured) return new Computer(login, randomBytes(32));
  const known = computers.get(login.userId) ?? new Computer(login, randomBytes(32));
  computers.set(login.userId, known);
  return known;
};
const world: BenchWorld = {
  account: (who) => dev.account(`bench_${who}_${process.pid}_${people++}`),
  anotherLogin: (of) => dev.anotherLogin(of),
  connect: (a, b) => dev.connect(a, b),
  page: (login, measured, clock) => startPage(service, computerOf(login, measured), clock ? { clock } : {}),
};

try {
  console.log(throughputHeader);
  for (const groups of (process.env["BENCH_GROUPS"] ?? "1,100,1000").split(",").map(Number)) {
    console.log(throughputLine(await inboxThroughputRow(world, groups)));
  }

  console.log(`\nchat set-up with 5 devices (creator + 1 more of its own + 3 of the peer), 5 runs`);
  const times: number[] = [];
  for (let run = 0; run < 5; run++) times.push(await groupSetUpMs(world));
  times.sort((x, y) => x - y);
  console.log(`ensureGroup ms: median ${times[2]!.toFixed(1)}, min ${times[0]!.toFixed(1)}, max ${times[4]!.toFixed(1)}`);
} finally {
  await service.stop();
}
