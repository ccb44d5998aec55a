// Inbox throughput (application items applied per second, each in its own device step) as the
// receiving device's state holds 1, 100 and 1,000 groups, and the time to set up the group of a
// chat with 5 devices. Real device core module, WebCrypto and the development service on
// loopback; IndexedDB is fake-indexeddb (Node), so the figures include its costs.
import { performance } from "node:perf_hooks";
import { randomBytes } from "../../platform/bytes";
import { startDevService } from "../../platform/testing/dev-service";
import { loadNodeCore } from "../../platform/testing/node-core";
import { Computer, DevControls, TestClock, startPage } from "../testing/devices";

const messages = 300;
await loadNodeCore();
const service = await startDevService();
const dev = new DevControls(service);
let people = 0;
const account = (who: string) => dev.account(`bench_${who}_${process.pid}_${people++}`);

try {
  console.log(`groups in state | items | items/s | ms per item`);
  for (const groups of (process.env["BENCH_GROUPS"] ?? "1,100,1000").split(",").map(Number)) {
    const clock = new TestClock();
    const alice = await account("a");
    const bob = await account("b");
    await dev.connect(alice, bob);
    const a = await startPage(service, new Computer(alice, randomBytes(32)), { clock });
    const b = await startPage(service, new Computer(bob, randomBytes(32)), { clock });
    const chat = await a.engine.directory.openDirectChat(bob.userId);
    await a.engine.runtime.settled();
    await b.engine.inbox.pullInbox();
    await b.engine.runtime.settled();
    // The other chats of the receiver: groups of its own in the same device state.
    await b.engine.runtime.setting.steps.withDevice((device) => {
      for (let i = 1; i < groups; i++) device.createGroup(randomBytes(16));
      return { result: undefined };
    });
    for (let i = 0; i < messages; i++) await a.engine.sender.sendText(chat, `message ${i}`);
    // The sender's archive uploads run on the same thread: let them finish before timing the receiver.
    await a.engine.runtime.settled();
    const before = b.received.length;
    const start = performance.now();
    await b.engine.inbox.pullInbox();
    const ms = performance.now() - start;
    const applied = b.received.length - before;
    await b.engine.runtime.settled();
    console.log(`${String(groups).padStart(15)} | ${String(applied).padStart(5)} | ${(applied / (ms / 1000)).toFixed(0).padStart(7)} | ${(ms / applied).toFixed(2)}`);
  }

  console.log(`\nchat set-up with 5 devices (creator + 1 more of its own + 3 of the peer), 5 runs`);
  const times: number[] = [];
  for (let run = 0; run < 5; run++) {
    const alice = await account("a");
    const bob = await account("b");
    await dev.connect(alice, bob);
    const a = await startPage(service, new Computer(alice, randomBytes(32)));
    await startPage(service, new Computer(await dev.anotherLogin(alice), randomBytes(32)));
    for (let i = 0; i < 3; i++) await startPage(service, new Computer(i === 0 ? bob : await dev.anotherLogin(bob), randomBytes(32)));
    const opened = await a.engine.runtime.call<{ id: string }>(null, "POST", "/v1/chats/direct", { body: { userId: bob.userId } });
    const chat = await a.engine.directory.getChat(opened.id);
    const start = performance.now();
    await a.engine.groups.ensureGroup(chat);
    times.push(performance.now() - start);
    const devices = (await a.engine.directory.getChat(chat.id)).devices.length;
    if (devices !== 5) throw new Error(`expected 5 devices in the chat, found ${devices}`);
  }
  times.sort((x, y) => x - y);
  console.log(`ensureGroup ms: median ${times[2]!.toFixed(1)}, min ${times[0]!.toFixed(1)}, max ${times[4]!.toFixed(1)}`);
} finally {
  await service.stop();
}
