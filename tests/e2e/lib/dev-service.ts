// The development service on loopback with a throw-away data folder.
import { spawn, type ChildProcess } from "node:child_process";
import { once } from "node:events";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { repoRoot } from "./host.ts";
import { readLine } from "./session.ts";

export interface DevService {
  origin: string;
  caFile: string;
  /** The service's CA certificate itself (engines in this process trust it). */
  ca: Buffer;
  /** The service's data folder. */
  dataDir: string;
  /** The release-signing public key the service made (for NALVEK_DEV_UPDATE_PUBLIC_KEY). */
  updateKey: string;
  process: ChildProcess;
  /** A JSON call to the service, trusting its own CA. */
  call(method: string, path: string, body: unknown): Promise<{ status: number; body: any }>;
  stop(): Promise<void>;
}

export async function startDevService(): Promise<DevService> {
  const data = await mkdtemp(join(tmpdir(), "nalvek-service-"));
  const child = spawn("npm", ["run", "--silent", "-w", "service", "start", "--", "--data", data, "--port", "0"], {
    cwd: repoRoot,
    stdio: ["ignore", "pipe", "inherit"],
    detached: true,
  });
  const lines: string[] = [];
  const value = (key: string) => lines.find((l) => l.startsWith(`${key} `))?.slice(key.length + 1).trim();
  await readLine(child.stdout!, (l) => (lines.push(l), ["origin", "ca", "update-key"].every((key) => value(key) !== undefined)), 60000);
  const origin = value("origin")!;
  const caFile = value("ca")!;
  const ca = await readFile(caFile);
  return {
    origin,
    caFile,
    ca,
    dataDir: data,
    updateKey: value("update-key")!,
    process: child,
    call(method, path, body) {
      const payload = Buffer.from(JSON.stringify(body));
      return new Promise((resolve, reject) => {
        const req = request(`${origin}${path}`, { method, ca, headers: { "Content-Type": "application/json", "Content-Length": String(payload.length) } }, (res) => {
          const parts: Buffer[] = [];
          res.on("data", (c: Buffer) => parts.push(c));
          res.on("end", () => resolve({ status: res.statusCode!, body: JSON.parse(Buffer.concat(parts).toString() || "null") }));
        });
        req.on("error", reject);
        req.end(payload);
      });
    },
    async stop() {
      if (child.exitCode === null) {
        // npm runs the service in a child of its own: end the whole group it leads.
        process.kill(-child.pid!, "SIGTERM");
        await once(child, "exit");
      }
      await rm(data, { recursive: true, force: true });
    },
  };
}
