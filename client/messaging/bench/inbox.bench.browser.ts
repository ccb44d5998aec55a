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

const origin = inject("serviceOrigin");
const messages = 300;
let people = 0;

async function devPost<T>(path: string, body: unknown): Promise<T> {
  const answer = await fetch(`${origin}${path}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  const text = await answer.text();
  if (!answer.ok) throw new Error(`${path}: ${answer.status} ${text}`);
  return (text ? JSON.parse(text) : undefined) as T;
}

const account = (who: string) => devPost<Login>("/v1/dev/accounts", { username: `bb_${who}_${Date.now() % 1e6}_${people++}` });
const anotherLogin = async (of: Login) => ({ ...(await devPost<Login>(`/v1/dev/accounts/${of.userId}/sessions`, {})), username: of.username });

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

it("prints inbox throughput and group set-up times", async () => {
  const lines = ["groups in state | items | items/s | ms per item"];
  for (const groups of [1, 100, 1000]) {
    for (const name of ["corvane-vault", "nalvek-cache"]) indexedDB.deleteDatabase(name);
    const clock = new TestClock();
    const alice = await account("a");
    const bob = await account("b");
    await devPost("/v1/dev/connections", { userIds: [alice.userId, bob.userId] });
    const a = await page(alice, false, clock);
    const b = await page(bob, true, clock);
    const chat = await a.engine.directory.openDirectChat(bob.userId);
    await a.engine.runtime.settled();
    await b.engine.inbox.pullInbox();
    await b.engine.runtime.settled();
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
    lines.push(`${String(groups).padStart(15)} | ${String(applied).padStart(5)} | ${(applied / (ms / 1000)).toFixed(0).padStart(7)} | ${(ms / applied).toFixed(2)}`);
  }

  const times: number[] = [];
  for (let run = 0; run < 5; run++) {
    for (const name of ["corvane-vault", "nalvek-cache"]) indexedDB.deleteDatabase(name);
    const alice = await account("a");
    const bob = await account("b");
    await devPost("/v1/dev/connections", { userIds: [alice.userId, bob.userId] });
    const a = await page(alice, true);
    await page(await anotherLogin(alice), false);
    for (let i = 0; i < 3; i++) await page(i === 0 ? bob : await anotherLogin(bob), false);
    const opened = await a.engine.runtime.call<{ id: string }>(null, "POST", "/v1/chats/direct", { body: { userId: bob.userId } });
    const chat = await a.engine.directory.getChat(opened.id);
    const start = performance.now();
    await a.engine.groups.ensureGroup(chat);
    times.push(performance.now() - start);
    const devices = (await a.engine.directory.getChat(chat.id)).devices.length;
    if (devices !== 5) throw new Error(`expected 5 devices in the chat, found ${devices}`);
  }
  times.sort((x, y) => x - y);
  lines.push("", `ensureGroup with 5 devices, 5 runs: median ${times[2]!.toFixed(1)} ms, min ${times[0]!.toFixed(1)}, max ${times[4]!.toFixed(1)}`);
  console.log(lines.join("\n"));
});
