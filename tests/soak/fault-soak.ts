// Fault soak: two people on three devices (two real host windows and one engine in this process)
// each send a message every 200 ms while the development service fails 10 % of requests with 500,
// drops 5 % of connections before and 2 % after handling, adds 0–300 ms of latency and resets every
// realtime socket every 20 s. Afterwards every device must hold every message the service accepted,
// exactly once and in the order the service took them, agree on the chat's epoch and members, and
// still be signed in with a vault that opens.
import { randomBytes } from "node:crypto";
import { groupIdOf } from "../../client/messaging/ids.ts";
import { localEpoch, memberKeysOf } from "../../client/messaging/group/local.ts";
import type { HistoryEntry } from "../../client/messaging/types.ts";
import { connect, createAccount, newLogin, setFaults } from "../e2e/lib/accounts.ts";
import { startDevService } from "../e2e/lib/dev-service.ts";
import { waitFor } from "../e2e/lib/host.ts";
import { visibleText, waitForText } from "../e2e/lib/screen.ts";
import { EngineDevice, WindowDevice } from "./lib/devices.ts";
import { ServiceRecord } from "./lib/service-record.ts";

const minutes = Number(process.env.SOAK_MINUTES ?? 5);
const intervalMs = Number(process.env.SOAK_INTERVAL_MS ?? 200);
const resetEveryMs = 20_000;

// Rules are tried in order and the first failure drawn wins, so each share is of what the rules before left.
const faultRules = [
  { path: "^/v1/", share: 0.1, status: 500 },
  { path: "^/v1/", share: 0.05 / 0.9, drop: true },
  { path: "^/v1/", share: 0.02 / 0.85, dropAfter: true },
  { path: "^/v1/", latencyMs: 0, latencyMaxMs: 300 },
];

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const started = Date.now();
const log = (line: string) => console.log(`[${((Date.now() - started) / 1000).toFixed(0).padStart(4)} s] ${line}`);

const service = await startDevService();
const devices: WindowDevice[] = [];
let failed = false;
try {
  const run = process.pid;
  const alice = await createAccount(service, `soak_alice_${run}`);
  const bob = await createAccount(service, `soak_bob_${run}`);
  await connect(service, alice, bob);
  const aliceKey = new Uint8Array(randomBytes(32));
  const bobKey = new Uint8Array(randomBytes(32));

  const a1 = await WindowDevice.signIn("Alice", service, alice, aliceKey);
  devices.push(a1);
  const b1 = await WindowDevice.signIn("Bob", service, bob, bobKey);
  devices.push(b1);
  const a2 = new EngineDevice("Alice's engine", await newLogin(service, alice), aliceKey, service);
  await a2.start();
  log("three devices signed in");

  // The engine opens the chat once both windows have registered: its group holds all three devices.
  const record = new ServiceRecord(service.dataDir);
  await waitFor(() => record.deviceOf(alice.sessionId) && record.deviceOf(bob.sessionId), "both windows' devices", 60000);
  const opened = await a2.page.engine.directory.openDirectChat(bob.userId);
  await a2.page.engine.runtime.settled();
  await Promise.all([a1.openChat(opened.id), b1.openChat(opened.id)]);
  if (process.env.SOAK_WATCH === "1") await Promise.all([a1.watch(), b1.watch()]);
  await a2.settle();
  const deviceIds = { a1: record.deviceOf(alice.sessionId)!, b1: record.deviceOf(bob.sessionId)!, a2: a2.page.deviceId };
  const labelOf = new Map([
    [deviceIds.a1, "Alice's window"],
    [deviceIds.b1, "Bob's window"],
    [deviceIds.a2, "Alice's engine"],
  ]);
  log(`chat ${opened.id} open on every device`);

  // The campaign.
  if (process.env.SOAK_FAULTS !== "0") await setFaults(service, faultRules);
  const attempts = new Map<string, number>();
  const sentByEngine: HistoryEntry[] = [];
  let engineFailures = 0;
  let windowErrors = 0;
  const deadline = Date.now() + minutes * 60_000;
  const loop = async (label: string, send: (text: string) => Promise<void>) => {
    let n = 0;
    while (Date.now() < deadline) {
      const next = Date.now() + intervalMs;
      attempts.set(label, ++n);
      await send(`${label} ${n}`);
      await sleep(next - Date.now());
    }
  };
  const resets = (async () => {
    let count = 0;
    while (Date.now() < deadline) {
      await sleep(Math.min(resetEveryMs, Math.max(0, deadline - Date.now())));
      if (Date.now() >= deadline) break;
      count += (await service.call("POST", "/v1/dev/realtime/reset", {})).body.closed as number;
    }
    return count;
  })();
  const progress = setInterval(async () => {
    const answers = await Promise.all([a1, b1].map((d) => d.responsiveness().catch(() => -1)));
    for (const [i, d] of [a1, b1].entries())
      if (answers[i] === -1) log(`${d.label}'s window does not answer; its script is at:\n${await d.pausedStack().catch(String)}`);
    const counts = [...attempts].map(([k, v]) => `${k} ${v}`).join(", ");
    log(`sent so far: ${counts}; accepted ${record.accepted(opened.id).length}; the windows run a script in ${answers.join(" and ")} ms`);
  }, 30_000);
  const windowSend = (device: WindowDevice) => async (text: string) => {
    await device.type(text).catch(() => void windowErrors++);
  };
  await Promise.all([
    loop("Alice's window", windowSend(a1)),
    loop("Bob's window", windowSend(b1)),
    loop("Alice's engine", async (text) => {
      // One at a time, as a person waits for the last one: each send is awaited, its failure counted.
      try {
        sentByEngine.push(await a2.page.engine.sender.sendText(await a2.chat(opened.id), text));
      } catch {
        engineFailures++;
      }
    }),
  ]);
  clearInterval(progress);
  const socketsReset = await resets;
  await setFaults(service, []);
  log(`faults off; realtime sockets reset ${socketsReset} times`);

  // One more message from each device with the network whole again: it must reach the others, which
  // only works while all three share the group's epoch.
  await sleep(5_000);
  const finals = { a1: `final from Alice's window ${run}`, b1: `final from Bob's window ${run}`, a2: `final from Alice's engine ${run}` };
  await a1.type(finals.a1);
  await b1.type(finals.b1);
  // The engine's final goes last, once the windows' are in: the windows may still be sending what
  // they typed under the faults, and a final placed above those would be out of the drawn rows.
  await waitFor(
    async () => {
      await a2.settle();
      return [finals.a1, finals.b1].every((t) => a2.received.some((e) => e.text === t));
    },
    "the windows' finals taken by the service and read by the engine",
    120_000,
  ).catch((e) => log(String(e)));
  sentByEngine.push(await a2.page.engine.sender.sendText(await a2.chat(opened.id), finals.a2));

  // Everyone catches up: inboxes drained, archives complete.
  const accepted = () => record.accepted(opened.id);
  let lastState = "";
  const caughtUp = setInterval(() => log(`catching up: ${lastState}`), 30_000);
  await waitFor(
    async () => {
      await a2.settle();
      const ids = new Set(accepted().map((m) => m.messageId));
      const archives = await Promise.all([record.archive(alice.userId, opened.id, aliceKey), record.archive(bob.userId, opened.id, bobKey)]);
      const backlogs = Object.values(deviceIds).map((d) => record.backlog(d));
      const unarchived = archives.map((a) => [...ids].filter((id) => !a.some((e) => e.messageId === id)).length);
      lastState = `inbox backlogs ${[...labelOf.values()].map((l, i) => `${l} ${backlogs[i]}`).join(", ")}; not yet archived: Alice's ${unarchived[0]}, Bob's ${unarchived[1]}`;
      return backlogs.every((n) => n === 0) && unarchived.every((n) => n === 0);
    },
    "every inbox drained and every accepted message archived by both people",
    Number(process.env.SOAK_CATCHUP_SECONDS ?? 180) * 1000,
  ).catch((e) => log(`${String(e)} (${lastState})`));
  for (const device of [a1, b1]) {
    const skipped = device.host
      .output()
      .split("\n")
      .filter((l) => l.includes("inbox item skipped"));
    log(
      `${device.label}'s window skipped ${skipped.length} inbox items${skipped.length ? `: ${[...new Set(skipped)].slice(0, 5).join(" / ")}` : ""}`,
    );
  }
  clearInterval(caughtUp);

  // The figures.
  const took = accepted();
  const order = took.map((m) => m.messageId);
  const acceptedBy = (device: string) => took.filter((m) => m.senderDevice === device).length;
  const texts = (entries: HistoryEntry[]) => entries.filter((e) => !e.op);
  const duplicates = (ids: string[]) => ids.length - new Set(ids).size;
  const senderOf = new Map(took.map((m) => [m.messageId, labelOf.get(m.senderDevice) ?? m.senderDevice]));
  const report = (name: string, held: string[], othersOrder: string[]) => {
    const missing = order.filter((id) => !held.includes(id));
    if (missing.length) {
      const by = new Map<string, number>();
      for (const id of missing) by.set(senderOf.get(id)!, (by.get(senderOf.get(id)!) ?? 0) + 1);
      log(`  ${name} misses messages sent by ${[...by].map(([who, n]) => `${who} (${n})`).join(", ")}`);
    }
    const extra = held.filter((id) => !order.includes(id));
    const expected = order.filter((id) => othersOrder.includes(id));
    const outOfOrder = othersOrder.filter((id, i) => expected[i] !== id).length;
    log(
      `${name}: holds ${new Set(held).size}, missing ${missing.length}, duplicates ${duplicates(held)}, not accepted by the service ${extra.length}, out of order ${outOfOrder}`,
    );
    return missing.length + duplicates(held) + extra.length + outOfOrder;
  };
  let faults = 0;
  log(
    `service accepted ${took.length} messages: ${[...labelOf].map(([d, l]) => `${l} ${acceptedBy(d)} of ${attempts.get(l) ?? 0} typed or sent (+1 final)`).join(", ")}`,
  );
  log(`engine sends that failed: ${engineFailures}; window typing errors: ${windowErrors}`);

  // Alice's engine: every message it raised (its own sends and what reached it), each once; what
  // came from the other devices in the order the service took it.
  const ownIds = new Set(sentByEngine.map((e) => e.messageId));
  const engineHeld = texts(a2.received.filter((e) => e.chatId === opened.id)).map((e) => e.messageId);
  faults += report(
    "Alice's engine",
    engineHeld,
    engineHeld.filter((id) => !ownIds.has(id)),
  );
  // Each person's archive, sealed by their devices: what their windows hold beyond the newest 50.
  const archiveA = texts(await record.archive(alice.userId, opened.id, aliceKey)).map((e) => e.messageId);
  const archiveB = await record.archive(bob.userId, opened.id, bobKey);
  const fromAliceInBobs = texts(archiveB.filter((e) => e.from === alice.userId)).map((e) => e.messageId);
  faults += report("Alice's archive (her window and engine)", archiveA, []);
  faults += report(
    "Bob's archive (his window)",
    texts(archiveB).map((e) => e.messageId),
    fromAliceInBobs,
  );
  const textsInB = texts(archiveB).map((e) => e.text);
  faults += duplicates(textsInB);

  // Epoch and members: the service's record, the engine's group, and the windows by the finals.
  const chat = record.chat(opened.id);
  const group = await a2.page.engine.runtime.setting.steps.withDeviceReadOnly(
    (device) => ({ epoch: localEpoch(device, groupIdOf(opened.id)), members: memberKeysOf(device, groupIdOf(opened.id)).length }),
    { groups: [groupIdOf(opened.id)] },
  );
  const engineChat = await a2.chat(opened.id);
  log(
    `epoch: service ${chat.epoch}, engine's group ${group.epoch}, engine's chat record ${engineChat.epoch}; members: service ${chat.devices.length} devices, engine's group ${group.members}`,
  );
  if (group.epoch !== chat.epoch || group.members !== chat.devices.length || chat.devices.length !== 3) faults++;
  const engineGotFinals = [finals.a1, finals.b1].every((t) => a2.received.some((e) => e.text === t));
  log(`the windows' final messages reached the engine: ${engineGotFinals}`);
  if (!engineGotFinals) faults++;
  for (const [device, others] of [
    [a1, [finals.b1, finals.a2]],
    [b1, [finals.a1, finals.a2]],
  ] as const) {
    const shown = await Promise.all(
      others.map((t) =>
        waitForText(device.page, t, 30_000).then(
          () => true,
          () => false,
        ),
      ),
    );
    const signedIn = await device.signedIn();
    if (!shown.every(Boolean))
      log(
        `  it shows (${await device.page.evaluate(() => document.visibilityState)}): …${(await visibleText(device.page)).slice(-300).replace(/\n/g, " | ")}`,
      );
    log(`${device.label}'s window shows the others' finals: ${shown.every(Boolean)}; still signed in: ${signedIn}`);
    if (!shown.every(Boolean) || !signedIn) faults++;
  }

  // The vaults open: each window starts again signed in and shows the chat.
  for (const device of [a1, b1]) {
    await device.host.stop();
    await device.start();
    await device.openChat(opened.id);
    const again = await waitForText(device.page, device === a1 ? finals.b1 : finals.a1, 60_000).then(
      () => true,
      () => false,
    );
    log(`${device.label}'s window after a restart: signed in ${await device.signedIn()}, the chat shown ${again}`);
    if (!again || !(await device.signedIn())) faults++;
  }
  record.close();
  log(faults === 0 ? "fault soak: no losses, no duplicates, every device agrees" : `fault soak: ${faults} faults found`);
  failed = faults > 0;
} catch (error) {
  failed = true;
  console.error(error);
  for (const d of devices)
    console.error(
      `--- ${d.label}'s host output (page messages, last 40)\n${d.host
        ?.output()
        .split("\n")
        .filter((l) => l.startsWith("js:"))
        .slice(-40)
        .join("\n")}`,
    );
} finally {
  await setFaults(service, []).catch(() => undefined);
  for (const device of devices) await device.close();
  await service.stop();
}
process.exit(failed ? 1 : 0);
