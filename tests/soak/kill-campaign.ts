// Kill campaign: a real host window is ended with SIGKILL at random moments while it sends,
// receives, commits (devices joining and leaving the chat) and uploads attachments, then started
// again. Nothing the service accepted may be lost, nothing applied twice, no interrupted send may
// be left in the archive, and the vault must open after every kill.
import { randomBytes } from "node:crypto";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { logOut } from "../../client/messaging/testing/devices.ts";
import { connect, createAccount, newLogin } from "../e2e/lib/accounts.ts";
import { startDevService } from "../e2e/lib/dev-service.ts";
import { waitFor } from "../e2e/lib/host.ts";
import { waitForRole, waitForText } from "../e2e/lib/screen.ts";
import { EngineDevice, WindowDevice } from "./lib/devices.ts";
import { ServiceRecord } from "./lib/service-record.ts";

const kills = Number(process.env.KILLS ?? 200);
const seed = Number(process.env.KILL_SEED ?? Date.now() % 100_000);

// A small seeded generator, so that a run can be repeated.
let state = seed >>> 0;
const pick = (n: number) => {
  state = (state * 1664525 + 1013904223) >>> 0;
  // the high bits: the low ones of this generator repeat with a short period
  return Math.floor((state / 2 ** 32) * n);
};
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const started = Date.now();
const log = (line: string) => console.log(`[${((Date.now() - started) / 1000).toFixed(0).padStart(4)} s] ${line}`);

// Work cut short by a kill fails in the dead window's protocol connection; that is expected.
process.on("unhandledRejection", () => undefined);
log(`kill campaign: ${kills} kills, seed ${seed} (run again with KILL_SEED=${seed})`);
const service = await startDevService();
const folder = await mkdtemp(join(tmpdir(), "nalvek-kill-"));
let window: WindowDevice | undefined;
let failed = false;
try {
  const run = process.pid;
  const alice = await createAccount(service, `kill_alice_${run}`);
  const bob = await createAccount(service, `kill_bob_${run}`);
  await connect(service, alice, bob);
  const aliceKey = new Uint8Array(randomBytes(32));
  const bobKey = new Uint8Array(randomBytes(32));
  window = await WindowDevice.signIn("Alice", service, alice, aliceKey);
  const record = new ServiceRecord(service.dataDir);
  await waitFor(() => record.deviceOf(alice.sessionId), "the window's device", 60_000);
  const peer = new EngineDevice("Bob", bob, bobKey, service);
  await peer.start();
  const opened = await peer.page.engine.directory.openDirectChat(alice.userId);
  await peer.page.engine.runtime.settled();
  await window.openChat(opened.id);
  const aliceDevice = record.deviceOf(alice.sessionId)!;
  log(`chat ${opened.id} open in Alice's window and Bob's engine`);

  const typed: string[] = [];
  const bobSent = new Set<string>();
  let extra: EngineDevice | undefined;
  let vaultFailures = 0;
  const during = { send: 0, receive: 0, commit: 0, upload: 0 };
  const startTimes: number[] = [];

  // Bob's engines warn of what they skip: each warning is tagged with the kill around it, the
  // activity it cut short and the chat's epoch at the service then.
  let current = "before the first kill";
  const warn = console.warn.bind(console);
  const epochNow = () => {
    try {
      return String(record.chat(opened.id).epoch);
    } catch {
      return "unknown (the record is closed)";
    }
  };
  console.warn = (...args: unknown[]) => warn(`[${current}; service at epoch ${epochNow()}]`, ...args);

  // Bob writes in the background now and then, so the window is often applying inbox items when it dies.
  // His engine has no realtime channel here: it reads its inbox before each message, as the push of
  // the window's commits would make it do, or it would write in an epoch the window has left.
  const bobWrites = async (count: number) => {
    for (let i = 0; i < count; i++) {
      await peer.page.engine.inbox.pullInbox().catch(() => undefined);
      const entry = await peer.page.engine.sender.sendText(await peer.chat(opened.id), `from Bob ${bobSent.size + 1}`).catch(() => null);
      if (!entry) continue;
      bobSent.add(entry.messageId);
      const [written, atService] = [await peer.localEpoch(opened.id), record.chat(opened.id).epoch];
      if (written !== atService) log(`Bob wrote "${entry.text}" in epoch ${written}, the service at ${atService} (${current})`);
    }
  };

  const activities = {
    // The window types a few messages.
    send: async (k: number, still: () => boolean) => {
      for (let j = 0; j < 1 + pick(3) && still(); j++) {
        const text = `kill ${k} message ${j}`;
        typed.push(text);
        await window!.type(text);
      }
    },
    // Bob's messages arrive while the window reads its inbox.
    receive: async (_k: number, _still: () => boolean) => bobWrites(3 + pick(6)),
    // A device of Bob's joins or leaves; the window's next group check commits it.
    commit: async (k: number, still: () => boolean) => {
      if (extra) {
        await logOut({ origin: service.origin, ca: service.ca } as never, extra.computer);
        extra = undefined;
      } else {
        extra = new EngineDevice(`Bob's device ${k}`, await newLogin(service, bob), bobKey, service);
        await extra.start();
      }
      if (!still()) return;
      const text = `kill ${k} after a change of devices`;
      typed.push(text);
      await window!.type(text);
    },
    // The window sends a file.
    upload: async (k: number, still: () => boolean) => {
      const path = join(folder, `notes-${k}.txt`);
      await writeFile(path, randomBytes(200_000 + pick(600_000)).toString("base64"));
      const choosing = window!.page.waitForFileChooser();
      choosing.catch(() => undefined);
      await (await waitForRole(window!.page, "button", "Attach files")).click();
      const chooser = await choosing;
      if (!still()) return;
      await chooser.accept([path]);
      const form = await waitForRole(window!.page, "form", "Send files");
      await (await form.$("::-p-aria([name='Send'][role='button'])"))!.click();
    },
  };
  const kinds = Object.keys(activities) as (keyof typeof activities)[];

  let killed = 0;
  let lastEpoch = record.chat(opened.id).epoch;
  for (let k = 1; k <= kills; k++) {
    const kind = kinds[pick(kinds.length)]!;
    current = `kill ${k} during ${kind}`;
    during[kind]++;
    const life = window.starts;
    const still = () => window!.starts === life && window!.alive();
    const work = activities[kind](k, still).catch(() => undefined);
    // Dies at a random moment of the work (or just after it); the work's remaining steps go
    // nowhere (a window that is gone takes no more typing), and are not waited for long.
    await Promise.race([work, sleep(pick(1500))]);
    await window.kill();
    for (const line of window.host.output().split("\n")) if (line.includes("skipped")) log(`the window, up to ${current}: ${line}`);
    killed = k;
    await Promise.race([work, sleep(2_000)]);
    const t0 = Date.now();
    await window.start();
    try {
      await window.openChat(opened.id);
      if (!(await window.signedIn())) throw new Error("not signed in");
    } catch (error) {
      vaultFailures++;
      const where = await window.page
        .evaluate(() => `${location.pathname}, local storage keys [${Object.keys(localStorage).join(", ")}]`)
        .catch(() => "(page not answering)");
      log(`after kill ${k} the window did not come back signed in (${where}): ${String(error)}`);
      // Signed out, it cannot be driven any further: the figures so far are what the run found.
      break;
    }
    startTimes.push(Date.now() - t0);
    const { epoch, devices } = record.chat(opened.id);
    if (epoch !== lastEpoch) log(`the chat went from epoch ${lastEpoch} to ${epoch} by the start after ${current} (${devices.length} devices)`);
    lastEpoch = epoch;
    if (k % 20 === 0) log(`${k} kills (${JSON.stringify(during)}); accepted so far ${record.accepted(opened.id).length}`);
  }

  // The window stays up now: everything settles.
  const final = `after ${kills} kills ${run}`;
  await window.type(final).catch(() => log("the window cannot write any more"));
  await bobWrites(1);
  const accepted = () => record.accepted(opened.id);
  let lastState = "";
  await waitFor(
    async () => {
      await peer.settle();
      const ids = accepted().map((m) => m.messageId);
      const archived = await record.archive(alice.userId, opened.id, aliceKey);
      const unarchived = ids.filter((id) => !archived.some((e) => e.messageId === id)).length;
      lastState = `window's inbox backlog ${record.backlog(aliceDevice)}, not yet in Alice's archive ${unarchived}`;
      return record.backlog(aliceDevice) === 0 && unarchived === 0;
    },
    "the window caught up and archived everything",
    180_000,
  ).catch((e) => log(`${String(e)} (${lastState})`));
  const shownFinal = await waitForText(window.page, `from Bob ${bobSent.size}`, 30_000).then(
    () => true,
    () => false,
  );

  const took = accepted();
  const fromWindow = took.filter((m) => m.senderDevice === aliceDevice).map((m) => m.messageId);
  const archived = await record.archive(alice.userId, opened.id, aliceKey);
  const archivedIds = archived.filter((e) => !e.op).map((e) => e.messageId);
  const acceptedIds = new Set(took.map((m) => m.messageId));
  const lostFromArchive = took.filter((m) => !archivedIds.includes(m.messageId)).map((m) => m.messageId);
  const bobGot = peer.received.filter((e) => e.chatId === opened.id && e.from === alice.userId && !e.op).map((e) => e.messageId);
  const lostToBob = fromWindow.filter((id) => !bobGot.includes(id));
  const interrupted = archivedIds.filter((id) => !acceptedIds.has(id));
  const duplicateIds = bobGot.length - new Set(bobGot).size + archivedIds.length - new Set(archivedIds).size;
  const texts = archived.filter((e) => !e.op && e.text !== "").map((e) => e.text);
  const duplicateTexts = texts.length - new Set(texts).size;
  const medianStart = [...startTimes].sort((a, b) => a - b)[Math.floor(startTimes.length / 2)] ?? 0;
  log(
    `kills: ${killed} of ${kills} (during ${Object.entries(during)
      .map(([k, v]) => `${k} ${v}`)
      .join(", ")}); median start again to the open chat ${medianStart} ms`,
  );
  log(
    `messages: the service accepted ${took.length} (${fromWindow.length} from the window, of ${typed.length} typed and ${during.upload} files tried; ${bobSent.size} from Bob)`,
  );
  const windowsLost = lostFromArchive.filter((id) => fromWindow.includes(id)).length;
  log(
    `losses: ${lostFromArchive.length} missing from Alice's archive (${windowsLost} of the window's own), ${lostToBob.length} of the window's never reached Bob`,
  );
  log(`duplicates: ${duplicateIds} by id, ${duplicateTexts} by text; interrupted sends left in the archive: ${interrupted.length}`);
  log(`the vault failed to open after ${vaultFailures} kills; the window shows Bob's last message: ${shownFinal}`);
  if (lostFromArchive.length) log(`missing from the archive: ${lostFromArchive.slice(0, 10).join(" ")}`);
  const faults =
    lostFromArchive.length + lostToBob.length + duplicateIds + duplicateTexts + interrupted.length + vaultFailures + (shownFinal ? 0 : 1);
  log(faults === 0 ? "kill campaign: no losses, no duplicates, the vault opened every time" : `kill campaign: ${faults} faults found`);
  failed = faults > 0;
  record.close();
} catch (error) {
  failed = true;
  console.error(error);
  console.error(
    window?.host
      ?.output()
      .split("\n")
      .filter((l) => l.startsWith("js:"))
      .slice(-40)
      .join("\n"),
  );
} finally {
  await window?.close();
  await service.stop();
  await rm(folder, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
