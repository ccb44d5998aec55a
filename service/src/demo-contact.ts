// The demo contact beside the service (--demo): a separate Node process, made of the web client's
// own engine, that talks to this service over HTTPS like any other client and keeps its state in
// the data folder. The service only starts and stops it; it never loads the client's code.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";

const program = resolve(import.meta.dirname, "../../client/tools/demo-contact/main.ts");
const stopTimeoutMs = 10_000;

export interface DemoContactProcess {
  stop(): Promise<void>;
}

export function startDemoContact(setting: { origin: string; caPath: string; dataDir: string }): DemoContactProcess {
  const tsx = createRequire(import.meta.url).resolve("tsx/cli");
  const child = spawn(
    process.execPath,
    [tsx, program, "--origin", setting.origin, "--ca", setting.caPath, "--state", join(setting.dataDir, "demo-contact.state")],
    { stdio: ["ignore", "inherit", "inherit"] },
  );
  const ended = once(child, "exit");
  child.on("exit", (code, signal) => {
    if (code !== 0) console.log(`demo contact ended (${signal ?? code})`);
  });
  return {
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), stopTimeoutMs);
      await ended;
      clearTimeout(timer);
    },
  };
}
