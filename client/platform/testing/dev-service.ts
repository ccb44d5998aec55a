// Runs the development service as a child process on a free loopback port with a throw-away data
// folder: the one starter of the client's integration tests, benchmarks and the end-to-end tests.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const root = resolve(import.meta.dirname, "../../..");
const startTimeoutMs = 60_000;

export interface ServiceAnswer<T = unknown> {
  status: number;
  /** The parsed JSON body, null for an empty one. */
  body: T;
}

export interface DevService {
  origin: string;
  /** The service's CA certificate file (the host trusts it through NALVEK_DEV_CA_FILE). */
  caFile: string;
  /** The CA certificate itself, for clients in this process. */
  ca: Buffer;
  /** The service's data folder (its SQLite file is service.sqlite), for tests that inspect what it stored. */
  dataDir: string;
  /** The release-signing public key the service made (for NALVEK_DEV_UPDATE_PUBLIC_KEY). */
  updateKey: string;
  /** A JSON call to the service, trusting its CA; any status is answered, not thrown. */
  call<T = unknown>(method: string, path: string, body?: unknown): Promise<ServiceAnswer<T>>;
  stop(): Promise<void>;
}

export interface DevServiceOptions {
  /** A data folder of the caller's, kept at stop (to start the service again over it). */
  dataDir?: string;
  /** More options of the service's command line. */
  args?: readonly string[];
}

export async function startDevService(options: DevServiceOptions = {}): Promise<DevService> {
  const dataDir = options.dataDir ?? mkdtempSync(join(tmpdir(), "nalvek-service-"));
  const removeData = () => {
    if (options.dataDir === undefined) rmSync(dataDir, { recursive: true, force: true });
  };
  const child = spawn(
    process.execPath,
    [join(root, "node_modules/tsx/dist/cli.mjs"), join(root, "service/src/main.ts"), "--data", dataDir, "--port", "0", ...(options.args ?? [])],
    { cwd: root, stdio: ["ignore", "pipe", "pipe"] },
  );
  let output = "";
  const value = (key: string) => new RegExp(`^${key} (.+)$`, "m").exec(output)?.[1]?.trim();
  try {
    await new Promise<void>((ready, fail) => {
      const timer = setTimeout(() => fail(new Error(`development service did not start in ${startTimeoutMs / 1000} s: ${output}`)), startTimeoutMs);
      child.stdout.on("data", (chunk: Buffer) => {
        output += chunk.toString();
        if (["origin", "ca", "update-key"].every((key) => value(key) !== undefined)) {
          clearTimeout(timer);
          ready();
        }
      });
      child.stderr.on("data", (chunk: Buffer) => (output += chunk.toString()));
      child.on("exit", (code) => {
        clearTimeout(timer);
        fail(new Error(`development service ended (${code}): ${output}`));
      });
    });
  } catch (failure) {
    child.kill("SIGTERM");
    removeData();
    throw failure;
  }
  const origin = value("origin")!;
  const caFile = value("ca")!;
  const ca = readFileSync(caFile);
  return {
    origin,
    caFile,
    ca,
    dataDir,
    updateKey: value("update-key")!,
    call: <T>(method: string, path: string, body?: unknown) => callService<T>(origin, ca, method, path, body),
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = once(child, "exit");
        child.kill("SIGTERM");
        await ended;
      }
      removeData();
    },
  };
}

function callService<T>(origin: string, ca: Buffer, method: string, path: string, body: unknown): Promise<ServiceAnswer<T>> {
  const payload = body === undefined ? null : Buffer.from(JSON.stringify(body));
  const headers: Record<string, string> = payload ? { "Content-Type": "application/json", "Content-Length": String(payload.length) } : {};
  return new Promise((answer, fail) => {
    const sent = request(`${origin}${path}`, { method, ca, headers }, (response) => {
      const parts: Buffer[] = [];
      response.on("data", (part: Buffer) => parts.push(part));
      response.on("end", () => {
        const text = Buffer.concat(parts).toString();
        try {
          answer({ status: response.statusCode ?? 0, body: (text === "" ? null : JSON.parse(text)) as T });
        } catch {
          fail(new Error(`${method} ${path}: answer ${response.statusCode} is not JSON: ${text.slice(0, 200)}`));
        }
      });
    });
    sent.on("error", fail);
    sent.end(payload ?? undefined);
  });
}
