// Starts the host again and again on one desktop session, each time waiting for the chats, and
// prints every EVERY starts what the processes that outlive the host hold: the bus's connections
// and match rules, secret-service sessions, the daemons' and Xvfb's open files, output the keyring
// wrote that nobody read, the session's files and any processes left behind. A start that does
// not reach the chats prints what the page shows, the same figures, whether the secret service
// still answers, and the host's output; it ends the run unless KEEP_GOING=1.
// STARTS (250), EVERY (20) and PAUSE_MS (300: how long each start runs after the chats show) scale
// it; NALVEK_HOST_BIN picks the host. Run: npx tsx tests/soak/starts-loop.ts
import { randomBytes } from "node:crypto";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, readlinkSync, statSync } from "node:fs";
import { join } from "node:path";
import dbus from "dbus-next";
import { createAccount } from "../e2e/lib/accounts.ts";
import { startDevService } from "../e2e/lib/dev-service.ts";
import { waitFor } from "../e2e/lib/host.ts";
import { byRole } from "../e2e/lib/screen.ts";
import { WindowDevice } from "./lib/devices.ts";

const starts = Number(process.env.STARTS ?? 250);
const every = Number(process.env.EVERY ?? 20);
const pauseMs = Number(process.env.PAUSE_MS ?? 300);

/** The session's processes (those started with its HOME), by pid with their command names. */
function sessionProcesses(home: string): { pid: number; name: string }[] {
  const found: { pid: number; name: string }[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const environ = readFileSync(`/proc/${entry}/environ`, "latin1").split("\0");
      if (!environ.includes(`HOME=${home}`)) continue;
      found.push({ pid: Number(entry), name: readFileSync(`/proc/${entry}/comm`, "latin1").trim() });
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

/** Bytes waiting in the socket a process writes its standard error to, once its reader stopped reading. */
function unreadErrorOutput(pid: number): number | "not a pipe" {
  const target = readlinkSync(`/proc/${pid}/fd/2`);
  if (!target.startsWith("socket:")) return "not a pipe";
  const inode = target.slice("socket:[".length, -1);
  const line = execFileSync("ss", ["-xn"], { encoding: "utf8" })
    .split("\n")
    .find((l) => l.split(/\s+/)[5] === inode);
  return line ? Number(line.split(/\s+/)[3]) : 0;
}

/** This process's children with that command name (the session's X server). */
function childrenNamed(name: string): number[] {
  return readdirSync("/proc")
    .filter((e) => /^\d+$/.test(e))
    .filter((e) => {
      try {
        const stat = readFileSync(`/proc/${e}/stat`, "latin1");
        return stat.includes(`(${name})`) && Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === process.pid;
      } catch {
        return false;
      }
    })
    .map(Number);
}

/** Files under a folder and their bytes. */
function tree(path: string): { files: number; bytes: number } {
  let files = 0;
  let bytes = 0;
  for (const entry of readdirSync(path, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile()) continue;
    files++;
    try {
      bytes += statSync(join(entry.parentPath, entry.name)).size;
    } catch {
      // removed meanwhile
    }
  }
  return { files, bytes };
}

/** Open files of a process, counted by kind (socket, anon_inode:…, pipe, file). */
function openFiles(pid: number): Record<string, number> {
  const kinds: Record<string, number> = {};
  try {
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      let target = "?";
      try {
        target = readlinkSync(`/proc/${pid}/fd/${fd}`);
      } catch {
        // closed meanwhile
      }
      const kind = target.startsWith("socket:") ? "socket" : target.startsWith("pipe:") ? "pipe" : target.startsWith("anon_inode:") ? target : "file";
      kinds[kind] = (kinds[kind] ?? 0) + 1;
    }
  } catch {
    // ended meanwhile
  }
  return kinds;
}

async function busFigures(bus: dbus.MessageBus): Promise<Record<string, number | string>> {
  const figures: Record<string, number | string> = {};
  const daemon = (await bus.getProxyObject("org.freedesktop.DBus", "/org/freedesktop/DBus")).getInterface("org.freedesktop.DBus");
  const names = (await daemon.ListNames()) as string[];
  figures.busNames = names.filter((n) => n.startsWith(":")).length;
  try {
    const stats = (await bus.getProxyObject("org.freedesktop.DBus", "/org/freedesktop/DBus")).getInterface("org.freedesktop.DBus.Debug.Stats");
    const keyringOwner = (await daemon.GetNameOwner("org.freedesktop.secrets")) as string;
    const all = (await stats.GetStats()) as Record<string, dbus.Variant>;
    for (const key of ["ActiveConnections", "MatchRules", "ListenerMatchRules"]) if (all[key]) figures[key] = Number(all[key].value);
    const keyring = (await stats.GetConnectionStats(keyringOwner)) as Record<string, dbus.Variant>;
    for (const key of ["MatchRules", "PeakMatchRules", "OutgoingMessages", "IncomingMessages"])
      if (keyring[key]) figures[`keyring${key}`] = Number(keyring[key].value);
  } catch (error) {
    figures.stats = String((error as Error).message ?? error).slice(0, 60);
  }
  const secrets = async (path: string) => {
    const node = await bus.getProxyObject("org.freedesktop.secrets", path);
    return node.nodes.length;
  };
  figures.secretSessions = await secrets("/org/freedesktop/secrets/session").catch(() => -1);
  figures.collections = await secrets("/org/freedesktop/secrets/collection").catch(() => -1);
  return figures;
}

const service = await startDevService();
const account = await createAccount(service, `loop_${process.pid}`);
const window = await WindowDevice.signIn("Loop", service, account, new Uint8Array(randomBytes(32)));
const home = window.session.home;
const probe = dbus.sessionBus({ busAddress: window.session.env.DBUS_SESSION_BUS_ADDRESS });

async function report(count: number): Promise<void> {
  const processes = sessionProcesses(home).filter((p) => p.pid !== window.host.process.pid);
  const daemons = processes
    .filter((p) => p.name.startsWith("dbus-daemon") || p.name.startsWith("gnome-keyring"))
    .map(
      (p) => `${p.name} ${JSON.stringify(openFiles(p.pid))}${p.name.startsWith("gnome-keyring") ? ` unread stderr ${unreadErrorOutput(p.pid)}` : ""}`,
    );
  const x = childrenNamed("Xvfb").map((pid) => `Xvfb ${JSON.stringify(openFiles(pid))}`);
  const others = processes.filter((p) => !p.name.startsWith("dbus-") && !p.name.startsWith("gnome-keyring") && p.name !== "sleep");
  console.log(
    `starts ${count}: ${JSON.stringify(await busFigures(probe))} | ${[...daemons, ...x].join(" | ")} | home ${JSON.stringify(tree(home))} | other session processes ${others.length}${others.length ? ` (${others.map((p) => p.name).join(",")})` : ""}`,
  );
}

/** How long the secret service takes to answer an item search here. */
async function timedSearch(): Promise<string> {
  const start = Date.now();
  try {
    const secrets = (await probe.getProxyObject("org.freedesktop.secrets", "/org/freedesktop/secrets")).getInterface(
      "org.freedesktop.Secret.Service",
    );
    const search = secrets.SearchItems({}) as Promise<[string[]]>;
    const [unlocked] = await Promise.race([
      search,
      new Promise<never>((_, reject) => setTimeout(() => reject(new Error("no answer in 30 s")), 30_000)),
    ]);
    return `${unlocked.length} items in ${Date.now() - start} ms`;
  } catch (error) {
    return `failed after ${Date.now() - start} ms: ${String(error)}`;
  }
}

const began = Date.now();
let missed = 0;
await report(0);
for (let count = 1; count <= starts; count++) {
  await new Promise((r) => setTimeout(r, pauseMs));
  await window.host.stop();
  await window.start();
  try {
    await waitFor(
      async () => new URL(window.page.url()).pathname === "/chats/" && (await window.page.$(byRole("navigation"))) !== null,
      "the chats shell",
      30000,
    );
  } catch {
    missed++;
    const text = await window.page.evaluate(() => document.body.innerText.slice(0, 200)).catch((e) => String(e));
    console.log(`start ${count} did not open the chats: ${window.page.url()} ${JSON.stringify(text)}`);
    await report(count);
    console.log(`a secret-service search from this process: ${await timedSearch()}`);
    console.log(`host output:\n${window.host.output().slice(-3000)}`);
    if (process.env.KEEP_GOING !== "1") break;
  }
  if (count % every === 0) {
    console.log(`after ${Math.round((Date.now() - began) / 1000)} s:`);
    await report(count);
  }
}
console.log(`${window.starts} starts in ${Math.round((Date.now() - began) / 1000)} s, ${missed} without the chats`);
probe.disconnect();
await window.host.stop();
await window.session.close();
await service.stop();
process.exit(missed === 0 ? 0 : 1);
