// A throw-away desktop session for the host: its own HOME, an X server (Xvfb), a D-Bus session
// bus with an unlocked Secret Service (gnome-keyring), a recorder of notifications and a tray
// watcher on that bus.
import { spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { once } from "node:events";
import { startDesktopBus, type DesktopBus } from "./desktop-bus.ts";

export interface Session {
  home: string;
  /** Environment for programs of this session (HOME, DISPLAY, D-Bus address). */
  env: NodeJS.ProcessEnv;
  bus: DesktopBus;
  close(): Promise<void>;
}

/** Reads lines from a stream until one satisfies pick, or fails after timeoutMs. */
export function readLine(stream: NodeJS.ReadableStream, pick: (line: string) => boolean, timeoutMs = 15000): Promise<string> {
  return new Promise((resolve, reject) => {
    let buffer = "";
    const timer = setTimeout(() => reject(new Error("timed out waiting for output")), timeoutMs);
    const onData = (chunk: Buffer) => {
      buffer += chunk.toString();
      const lines = buffer.split("\n");
      buffer = lines.pop() ?? "";
      for (const line of lines) {
        if (pick(line)) {
          clearTimeout(timer);
          stream.off("data", onData);
          resolve(line);
          return;
        }
      }
    };
    stream.on("data", onData);
  });
}

async function stop(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, "exit");
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
  await exited;
  clearTimeout(timer);
}

export async function startSession(): Promise<Session> {
  const home = await mkdtemp(join(tmpdir(), "nalvek-e2e-"));
  const children: ChildProcess[] = [];
  const base: NodeJS.ProcessEnv = { PATH: process.env.PATH, HOME: home, LANG: "C.UTF-8", XDG_RUNTIME_DIR: home };
  try {
    // X server on a display number it picks itself.
    // Only its display number is read; its other output goes nowhere, as above.
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    children.push(xvfb);
    const display = (await readLine(xvfb.stdio[3] as NodeJS.ReadableStream, (l) => /^\d+$/.test(l.trim()))).trim();

    // Session bus: dbus-run-session keeps it up as long as the sleep it runs (whose pid it prints).
    const busRunner = spawn(
      "dbus-run-session",
      ["--", "sh", "-c", 'echo "address $DBUS_SESSION_BUS_ADDRESS"; echo "pid $$"; exec sleep 2147483647'],
      { env: base, stdio: ["ignore", "pipe", "inherit"] },
    );
    children.push(busRunner);
    const lines: string[] = [];
    await readLine(busRunner.stdout!, (l) => (lines.push(l), l.startsWith("pid ")));
    const address = lines.find((l) => l.startsWith("address "))!.slice("address ".length);
    const sleeperPid = Number(lines.find((l) => l.startsWith("pid "))!.slice(4));

    const env: NodeJS.ProcessEnv = { ...base, DISPLAY: `:${display}`, DBUS_SESSION_BUS_ADDRESS: address };

    // Secret Service, unlocked with a password made for this session only.
    // Its output goes nowhere: it warns on every replaced item, and a pipe nobody reads fills up
    // and stops the daemon at its next line (after a few hundred token refreshes).
    const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
      env,
      stdio: ["pipe", "ignore", "ignore"],
    });
    children.push(keyring);
    keyring.stdin!.end(randomBytes(18).toString("base64"));
    const bus = await startDesktopBus(address);
    await bus.waitForName("org.freedesktop.secrets");

    return {
      home,
      env,
      bus,
      async close() {
        await bus.close();
        await stop(keyring);
        // Ending the command it runs makes dbus-run-session stop its bus and exit.
        const busEnded = once(busRunner, "exit");
        try {
          process.kill(sleeperPid, "SIGTERM");
        } catch {
          // already gone
        }
        await Promise.race([busEnded, new Promise((r) => setTimeout(r, 5000))]);
        await stop(busRunner);
        await stop(xvfb);
        await rm(home, { recursive: true, force: true });
      },
    };
  } catch (error) {
    for (const child of children.reverse()) await stop(child);
    await rm(home, { recursive: true, force: true });
    throw error;
  }
}
