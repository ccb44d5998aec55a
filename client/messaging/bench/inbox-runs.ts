// The two measured runs of the inbox benchmark, shared by its Node and Chromium forms; each form
// says how people, logins and pages are made where it runs.
import { randomBytes } from "../../platform/bytes";
import type { Login, Page } from "../testing/page";
import { TestClock } from "../testing/page";

export interface BenchWorld {
  account(who: string): Promise<Login>;
  anotherLogin(of: Login): Promise<Login>;
  connect(a: Login, b: Login): Promise<void>;
  /** A page of `login`; `measured` marks the device whose timing is taken. */
  page(login: Login, measured: boolean, clock?: TestClock): Promise<Page>;
}

const benchMessages = 300;

/** One row of the throughput table: the receiver, holding `groups` groups, pulls `benchMessages` texts. */
export async function inboxThroughputRow(world: BenchWorld, groups: number): Promise<string> {
  const clock = new TestClock();
  const alice = await world.account("a");
  const bob = await world.account("b");
  await world.connect(alice, bob);
  const a = await world.page(alice, false, clock);
  const b = await world.page(bob, true, clock);
  const chat = await a.engine.directory.openDirectChat(bob.userId);
  await a.engine.runtime.settled();
  await b.engine.inbox.pullInbox();
  await b.engine.runtime.settled();
  // The other chats of the receiver: groups of its own in the same device state.
  await b.engine.runtime.setting.steps.withDevice((device) => {
    for (let i = 1; i < groups; i++) device.createGroup(randomBytes(16));
    return { result: undefined };
  });
  for (let i = 0; i < benchMessages; i++) await a.engine.sender.sendText(chat, `message ${i}`);
  // The sender's archive uploads run on the same thread: let them finish before timing the receiver.
  await a.engine.runtime.settled();
  const before = b.received.length;
  const start = performance.now();
  await b.engine.inbox.pullInbox();
  const ms = performance.now() - start;
  const applied = b.received.length - before;
  await b.engine.runtime.settled();
  return `${String(groups).padStart(15)} | ${String(applied).padStart(5)} | ${(applied / (ms / 1000)).toFixed(0).padStart(7)} | ${(ms / applied).toFixed(2)}`;
}

/** Milliseconds to set up a direct chat's group with 5 devices (creator + 1 more of its own + 3 of the peer). */
export async function groupSetUpMs(world: BenchWorld): Promise<number> {
  const alice = await world.account("a");
  const bob = await world.account("b");
  await world.connect(alice, bob);
  const a = await world.page(alice, true);
  await world.page(await world.anotherLogin(alice), false);
  for (let i = 0; i < 3; i++) await world.page(i === 0 ? bob : await world.anotherLogin(bob), false);
  const opened = await a.engine.runtime.call<{ id: string }>(null, "POST", "/v1/chats/direct", { body: { userId: bob.userId } });
  const chat = await a.engine.directory.getChat(opened.id);
  const start = performance.now();
  await a.engine.groups.ensureGroup(chat);
  const ms = performance.now() - start;
  const devices = (await a.engine.directory.getChat(chat.id)).devices.length;
  if (devices !== 5) throw new Error(`expected 5 devices in the chat, found ${devices}`);
  return ms;
}
