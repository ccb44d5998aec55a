// Serves the real device core module over HTTP, as the host serves it to the page, plus variants.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

import { defaultModulePath } from "../vite-plugin.js";

export const moduleBytes = readFileSync(process.env["NALVEK_CORE_WASM"] || defaultModulePath);
export const moduleDigest = createHash("sha256").update(moduleBytes).digest("hex");

export interface ModuleServer {
  origin: string;
  /** Requests seen per path. */
  hits: Map<string, number>;
  close(): Promise<void>;
}

export async function serveModule(files: Record<string, Uint8Array>): Promise<ModuleServer> {
  const hits = new Map<string, number>();
  const server: Server = createServer((request, response) => {
    const path = request.url ?? "";
    hits.set(path, (hits.get(path) ?? 0) + 1);
    const body = files[path];
    if (!body) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": "application/wasm" }).end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    hits,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
