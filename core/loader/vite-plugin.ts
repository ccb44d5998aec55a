// Vite plugin for the web client: emits the device core module as
// /wasm/cv_core-<first 16 hex digits of its SHA-256>.wasm, pins its digest for the page through the
// virtual module "virtual:nalvek-core-module". Pages carry no preload hint for it: the host's engine
// (Qt 6.4) cannot fetch its own scheme, so a hint warms nothing and logs a refused fetch; the chats
// page starts the loader's XHR early instead.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Plugin } from "vite";

const virtualId = "virtual:nalvek-core-module";
const resolvedVirtualId = "\0" + virtualId;

/** The module of the wasm32 build (tools/build), unless NALVEK_CORE_WASM names another file. */
export const defaultModulePath = resolve(import.meta.dirname, "../../build/wasm/cv_core.wasm");

interface PinnedModule {
  bytes: Buffer;
  digest: string;
  fileName: string;
  url: string;
}

function readModule(path: string): PinnedModule {
  let bytes: Buffer;
  try {
    bytes = readFileSync(path);
  } catch {
    throw new Error(`device core module not found at ${path}: build it first (tools/build)`);
  }
  const digest = createHash("sha256").update(bytes).digest("hex");
  const fileName = `wasm/cv_core-${digest.slice(0, 16)}.wasm`;
  return { bytes, digest, fileName, url: "/" + fileName };
}

export function deviceCoreModule(modulePath = process.env["NALVEK_CORE_WASM"] || defaultModulePath): Plugin {
  let pinned: PinnedModule | null = null;
  // Read at every build start so a rebuilt module is picked up by a running dev server.
  const current = () => (pinned ??= readModule(modulePath));

  return {
    name: "nalvek-core-module",
    buildStart() {
      pinned = null;
      this.addWatchFile(modulePath);
      current();
    },
    resolveId(id) {
      return id === virtualId ? resolvedVirtualId : null;
    },
    load(id) {
      if (id !== resolvedVirtualId) return null;
      const { url, digest } = current();
      return `export const coreModuleUrl = ${JSON.stringify(url)};\nexport const coreModuleDigest = ${JSON.stringify(digest)};\n`;
    },
    generateBundle() {
      const { fileName, bytes } = current();
      this.emitFile({ type: "asset", fileName, source: bytes });
    },
    configureServer(server) {
      server.middlewares.use((request, response, next) => {
        const { url, bytes } = current();
        if (request.url?.split("?")[0] !== url) return next();
        response.setHeader("Content-Type", "application/wasm");
        response.end(bytes);
      });
    },
  };
}
