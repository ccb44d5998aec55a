// The shared set-up of the tests against the development service: one service per test file, the
// device core loaded once, and the helpers that let simulated pages catch up with each other.
import { createRequire } from "node:module";
import { join } from "node:path";
import { afterAll, beforeAll } from "vitest";
import { startDevService, type DevService } from "../../platform/testing/dev-service";
import { loadNodeCore } from "../../platform/testing/node-core";
import { DevControls, type Page } from "./devices";

export interface ServiceFixture {
  readonly service: DevService;
  readonly dev: DevControls;
}

/** Starts the development service before the file's tests and stops it after them. */
export function useDevService(): ServiceFixture {
  const fixture = {} as { service: DevService; dev: DevControls };
  beforeAll(async () => {
    fixture.service = await startDevService();
    fixture.dev = new DevControls(fixture.service);
    await loadNodeCore();
  }, 60_000);
  afterAll(() => fixture.service?.stop());
  return fixture;
}

/** Pulls every page's inbox and waits for its background work until a whole round changes nothing. */
export async function settle(pages: readonly Page[]): Promise<void> {
  let last = "";
  for (let round = 0; round < 30; round++) {
    for (const page of pages) {
      await page.engine.inbox.pullInbox();
      await page.engine.runtime.settled();
    }
    const seqs = JSON.stringify(await Promise.all(pages.map(async (p) => (await p.vault.read()).inboxSeq)));
    if (seqs === last) return;
    last = seqs;
  }
  throw new Error("the pages did not settle");
}

interface Db {
  prepare(sql: string): { all(...params: unknown[]): { idx: number; data: Buffer }[] };
  close(): void;
}

/** The chunks of a file exactly as the service keeps them in its database (read with its own driver). */
export function storedChunks(service: DevService, fileId: string): Buffer[] {
  const Database = createRequire(join(import.meta.dirname, "../../../service/package.json"))("better-sqlite3") as new (path: string, options: object) => Db;
  const db = new Database(join(service.dataDir, "service.sqlite"), { readonly: true, fileMustExist: true });
  try {
    return db.prepare("SELECT idx, data FROM file_chunks WHERE file_id = ? ORDER BY idx").all(fileId).map((row) => row.data);
  } finally {
    db.close();
  }
}

/** Where a 16-byte window of the plaintext (sampled along it) occurs in the stored chunks, or null. */
export function plaintextIn(chunks: readonly Buffer[], plain: Uint8Array): number | null {
  for (let at = 0; at + 16 <= plain.length; at += Math.max(16, Math.floor(plain.length / 64))) {
    const probe = Buffer.from(plain.subarray(at, at + 16));
    if (chunks.some((chunk) => chunk.includes(probe))) return at;
  }
  return null;
}
