// Runs the development service as a child process on a free loopback port, for integration tests.
import { spawn } from "node:child_process";
import type { ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const root = resolve(import.meta.dirname, "../../..");

export interface DevService {
  origin: string;
  ca: Buffer;
  /** The service's data folder (its SQLite file is service.sqlite), for tests that inspect what it stored. */
  dataDir: string;
  stop(): Promise<void>;
}

export async function startDevService(): Promise<DevService> {
  const dataDir = mkdtempSync(join(tmpdir(), "nalvek-client-it-"));
  const child: ChildProcess = spawn(
    process.execPath,
    [join(root, "node_modules/tsx/dist/cli.mjs"), join(root, "service/src/main.ts"), "--data", dataDir, "--port", "0"],
    { cwd: root, stdio: ["ignore", "pipe", "pipe"] },
  );
  let output = "";
  const ready = new Promise<{ origin: string; caPath: string }>((resolveReady, reject) => {
    const seen = () => {
      const origin = /^origin (\S+)$/m.exec(output)?.[1];
      const caPath = /^ca (.+)$/m.exec(output)?.[1];
      if (origin && caPath) resolveReady({ origin, caPath });
    };
    child.stdout?.on("data", (chunk: Buffer) => {
      output += chunk.toString();
      seen();
    });
    child.stderr?.on("data", (chunk: Buffer) => (output += chunk.toString()));
    child.on("exit", (code) => reject(new Error(`development service ended (${code}): ${output}`)));
  });
  const { origin, caPath } = await ready;
  return {
    origin,
    ca: readFileSync(caPath),
    dataDir,
    stop: async () => {
      const ended = new Promise((done) => child.once("exit", done));
      child.kill("SIGTERM");
      await ended;
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
