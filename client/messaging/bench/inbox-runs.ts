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
  /** Bytes the measured device has written to its vault database so far, where the form can count them. */
  vaultBytesWritten?(): number;
}

export interface ThroughputRow {
  groups: number;
  applied: number;
  perSecond: number;
  msPerItem: number;
  /** Vault bytes written per applied item, when counted. */
  bytesPerStep: number | null;
  /** Opening the vault again and starting the engine and chat marks on it, in a new page. */
  openAndStartMs: number;
}

const benchMessages = 150;
const benchRounds = 3;

/**
 * One row of the throughput table: the receiver, holding `groups` groups, pulls `benchMessages`
 * texts, `benchRounds` times; the rate is the best round's, so that a busy spell of the machine
 * does not land on one size only.
 */
export async function inboxThroughputRow(world: BenchWorld, groups: number): Promise<ThroughputRow> {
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
  const others = Array.from({ length: groups - 1 }, () => randomBytes(16));
  await b.engine.runtime.setting.steps.withDevice(
    (device) => {
      for (const id of others) device.createGroup(id);
      return { result: undefined };
    },
    { groups: others },
  );
  let applied = 0;
  let bytes: number | null = world.vaultBytesWritten ? 0 : null;
  let bestMs = Infinity;
  for (let round = 0; round < benchRounds; round++) {
    for (let i = 0; i < benchMessages; i++) await a.engine.sender.sendText(chat, `message ${round}.${i}`);
    // The sender's archive uploads run on the same thread: let them finish before timing the receiver.
    await a.engine.runtime.settled();
    const before = b.received.length;
    const bytesBefore = world.vaultBytesWritten?.() ?? 0;
    const start = performance.now();
    await b.engine.inbox.pullInbox();
    const ms = performance.now() - start;
    const got = b.received.length - before;
    if (got !== benchMessages) throw new Error(`expected ${benchMessages} messages, got ${got}`);
    applied += got;
    bestMs = Math.min(bestMs, ms);
    if (bytes !== null) bytes += world.vaultBytesWritten!() - bytesBefore;
    await b.engine.runtime.settled();
  }

  const opening = performance.now();
  const again = await world.page(bob, true, clock);
  await again.engine.marks.readMarks();
  const openAndStartMs = performance.now() - opening;
  await again.engine.runtime.settled();
  return {
    groups,
    applied,
    perSecond: benchMessages / (bestMs / 1000),
    msPerItem: bestMs / benchMessages,
    bytesPerStep: bytes === null ? null : bytes / applied,
    openAndStartMs,
  };
}

export const throughputHeader = "groups in state | items | items/s | ms per item | vault bytes per step | open and start ms";

export function throughputLine(row: ThroughputRow): string {
  const bytes = row.bytesPerStep === null ? "-" : row.bytesPerStep.toFixed(0);
  return [
    String(row.groups).padStart(15),
    String(row.applied).padStart(5),
    row.perSecond.toFixed(0).padStart(7),
    row.msPerItem.toFixed(2).padStart(11),
    bytes.padStart(20),
    row.openAndStartMs.toFixed(1).padStart(17),
  ].join(" | ");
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
