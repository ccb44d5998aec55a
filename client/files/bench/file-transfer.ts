// Upload and download throughput of a 100 MiB file through the client's encrypted transfer, beside
// a plain transfer of the same bytes (same endpoints, same three requests in flight, no
// encryption), measured in the same run against the development service on loopback. Runs in
// Node: the transport is the Node stand-in for the host's HTTP facility. Also the peak memory of
// this process during the encrypted upload, with the file read lazily from disk.
import { closeSync, mkdtempSync, openAsBlob, openSync, rmSync, writeSync } from "node:fs";
import { randomFillSync } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session } from "../../platform/api/session";
import { unwrap } from "../../platform/api/client";
import { BridgeDouble } from "../../platform/testing/bridge-double";
import { startDevService } from "../../platform/testing/dev-service";
import { nodeHostFetch } from "../../platform/testing/node-host";
import type { IdentityApi } from "../../platform/device/setup";
import { FileTransfer } from "../transfer";
import { CHUNK_CIPHER_SIZE, PARALLEL_TRANSFERS } from "../transfer-format";
import { eachChunk } from "../transfer-workers";

const SIZE = 100 * 1024 * 1024;
const ROUNDS = 3;
const MiB = 1024 * 1024;

// Written in pieces so this process never holds the whole file.
function writeRandomFile(path: string): void {
  const fd = openSync(path, "w");
  try {
    const piece = Buffer.alloc(MiB);
    for (let at = 0; at < SIZE; at += MiB) {
      randomFillSync(piece);
      if (at === 0) piece.write("%PDF-1.7\n", 0);
      writeSync(fd, piece);
    }
  } finally {
    closeSync(fd);
  }
}

const service = await startDevService();
const folder = mkdtempSync(join(tmpdir(), "nalvek-file-bench-"));
try {
  const path = join(folder, "file.pdf");
  writeRandomFile(path);
  const file = await openAsBlob(path);

  const fetch = nodeHostFetch(service.ca);
  const control = async (path: string, body: unknown, method = "POST") => {
    const answer = await fetch(`${service.origin}${path}`, { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
    const text = await answer.text();
    return text ? JSON.parse(text) : undefined;
  };
  const login = async (username: string): Promise<IdentityApi & { userId: string }> => {
    const account = await control("/v1/dev/accounts", { username });
    const bridge = new BridgeDouble({ apiOrigin: service.origin, fetch, refreshToken: account.refreshToken });
    bridge.accessToken = account.accessToken;
    const session = new Session({ bridge, locks: null, storage: null, wipeLocal: async () => undefined });
    return { userId: account.userId, client: session.apiClient(), withSession: (call) => session.withSession(call) };
  };
  await control("/v1/dev/limits", { requestsPerMinute: 1_000_000, maxFileBytes: 512 * MiB, quotaBytes: 64 * 1024 * MiB }, "PUT");
  const alice = await login("bench_sender");
  const bob = await login("bench_reader");
  const chat = await unwrap(alice.client.post<{ id: string }>("/v1/chats/direct", { body: { userId: bob.userId } }));
  const sending = new FileTransfer({ api: () => alice });
  const receiving = new FileTransfer({ api: () => bob });

  // The plain transfer: the file's own bytes in 4 MiB pieces through the same file endpoints.
  const pieces = Math.ceil(SIZE / CHUNK_CIPHER_SIZE);
  const plainUpload = async () => {
    const { fileId } = await unwrap(alice.client.post<{ fileId: string }>("/v1/files", { body: { chatId: chat.id, size: SIZE, chunkSize: CHUNK_CIPHER_SIZE } }));
    await eachChunk(pieces, async (index) => {
      const piece = new Uint8Array(await file.slice(index * CHUNK_CIPHER_SIZE, (index + 1) * CHUNK_CIPHER_SIZE).arrayBuffer());
      await unwrap(alice.client.put("/v1/files/{fileId}/chunks/{index}", { params: { fileId, index }, bytes: piece }));
    });
    await unwrap(alice.client.post("/v1/files/{fileId}/complete", { params: { fileId } }));
    return fileId;
  };
  const plainDownload = async (fileId: string) => {
    const parts: Uint8Array<ArrayBuffer>[] = new Array<Uint8Array<ArrayBuffer>>(pieces);
    await eachChunk(pieces, async (index) => {
      const blob = await unwrap(bob.client.get<Blob>("/v1/files/{fileId}/chunks/{index}", { params: { fileId, index }, parse: "blob" }));
      parts[index] = new Uint8Array(await blob.arrayBuffer());
    });
    return new Blob(parts);
  };

  const timed = async <T>(work: () => Promise<T>): Promise<{ value: T; seconds: number }> => {
    const start = performance.now();
    const value = await work();
    return { value, seconds: (performance.now() - start) / 1000 };
  };
  const best = (runs: number[]) => Math.min(...runs);
  const times = { plainUp: [] as number[], plainDown: [] as number[], up: [] as number[], down: [] as number[] };
  let peakExtra = 0;
  let peakLive = 0;
  // Memory: one untimed upload, sampling what is still reachable after a collection every 20 ms.
  const collect = (globalThis as { gc?: () => void }).gc;
  if (collect) {
    collect();
    const base = process.memoryUsage();
    const sampler = setInterval(() => {
      collect();
      const now = process.memoryUsage();
      peakLive = Math.max(peakLive, now.arrayBuffers + now.heapUsed - base.arrayBuffers - base.heapUsed);
    }, 20);
    await sending.uploadFile(chat.id, alice.userId, file);
    clearInterval(sampler);

  }
  for (let round = 0; round < ROUNDS; round++) {
    const base = process.memoryUsage();
    const sampler = setInterval(() => {
      const now = process.memoryUsage();
      peakExtra = Math.max(peakExtra, now.arrayBuffers + now.heapUsed - base.arrayBuffers - base.heapUsed);
    }, 5);
    const up = await timed(() => sending.uploadFile(chat.id, alice.userId, file));
    clearInterval(sampler);
    times.up.push(up.seconds);
    const { fileId, key } = up.value;
    const down = await timed(() =>
      receiving.downloadFile({ fileId, key: Buffer.from(key).toString("base64url"), size: SIZE, kind: "application/pdf" }),
    );
    times.down.push(down.seconds);
    if (down.value.size !== SIZE) throw new Error("the encrypted download lost bytes");

    const plain = await timed(plainUpload);
    times.plainUp.push(plain.seconds);
    const plainBack = await timed(() => plainDownload(plain.value));
    times.plainDown.push(plainBack.seconds);
    if (plainBack.value.size !== SIZE) throw new Error("the plain download lost bytes");
  }

  const rate = (seconds: number) => SIZE / MiB / seconds;
  const line = (what: string, encrypted: number, plain: number) =>
    console.log(`${what.padEnd(9)} encrypted ${rate(encrypted).toFixed(1).padStart(7)} MiB/s   plain ${rate(plain).toFixed(1).padStart(7)} MiB/s   ratio ${(plain / encrypted).toFixed(2)}x of plain`);
  console.log(`file-transfer: 100 MiB through the client's transfer code, Node ${process.version}, dev service on loopback, best of ${ROUNDS} rounds`);
  line("upload", best(times.up), best(times.plainUp));
  line("download", best(times.down), best(times.plainDown));
  const inFlight = PARALLEL_TRANSFERS * CHUNK_CIPHER_SIZE;
  const mib = (n: number) => `${(n / MiB).toFixed(1)} MiB`;
  console.log(`upload memory above its start (heap + array buffers; the file, ${SIZE / MiB} MiB, is read lazily from disk; 3 chunks in flight = ${mib(inFlight)}):`);
  console.log(`  peak still reachable ${collect ? mib(peakLive) : "n/a (run with --expose-gc)"}, peak including garbage not yet collected ${mib(peakExtra)}`);
} finally {
  await service.stop();
  rmSync(folder, { recursive: true, force: true });
}
