// Loading of the device core module: fetched once per page, checked against the digest pinned at
// build time, instantiated with its only two imports (random bytes and wall-clock time).
import type { CoreExports } from "./abi.js";
import { integrityFailure } from "./errors.js";

export interface ModuleSource {
  /** Where the module is served ("/wasm/cv_core-<16 hex>.wasm"). */
  url: string;
  /** SHA-256 of the module, 64 lower-case hexadecimal digits. */
  digest: string;
}

let loaded: CoreExports | null = null;
let running: Promise<void> | null = null;

/** The instantiated module; only valid once a load has finished. */
export function loadedCore(): CoreExports {
  if (!loaded) throw new Error("device core not loaded");
  return loaded;
}

/** Makes the module ready; joins a running load; a failed load is forgotten so the next call retries. */
export function loadCoreFrom(source: ModuleSource): Promise<void> {
  if (loaded) return Promise.resolve();
  if (!running) {
    running = instantiate(source).then(
      (core) => {
        loaded = core;
        running = null;
      },
      (error: unknown) => {
        running = null;
        throw error;
      },
    );
  }
  return running;
}

async function instantiate(source: ModuleSource): Promise<CoreExports> {
  const bytes = await fetchBytes(source.url);
  if ((await sha256Hex(bytes)) !== source.digest.toLowerCase()) throw new Error(integrityFailure);
  let memory: WebAssembly.Memory | null = null;
  const memoryBuffer = (): ArrayBuffer => {
    if (!memory) throw new Error("device core called its host before it was ready");
    return memory.buffer;
  };
  const imports = {
    wasi_snapshot_preview1: {
      random_get(pointer: number, length: number): number {
        // getRandomValues fills at most 65,536 bytes per call.
        for (let offset = 0; offset < length; offset += 65536) {
          crypto.getRandomValues(new Uint8Array(memoryBuffer(), pointer + offset, Math.min(65536, length - offset)));
        }
        return 0;
      },
      clock_time_get(_clock: number, _precision: bigint, timePointer: number): number {
        const nanoseconds = BigInt(Date.now()) * 1_000_000n;
        new DataView(memoryBuffer()).setBigUint64(timePointer, nanoseconds, true);
        return 0;
      },
    },
  };
  const { instance } = await WebAssembly.instantiate(bytes, imports);
  const core = instance.exports as unknown as CoreExports;
  memory = core.memory;
  core._initialize();
  return core;
}

async function sha256Hex(bytes: ArrayBuffer): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

async function fetchBytes(url: string): Promise<ArrayBuffer> {
  let response: Response;
  try {
    response = await fetch(url);
  } catch (error) {
    // The Qt 6.4 web engine cannot fetch from the application's own scheme; XHR can.
    if (typeof XMLHttpRequest === "undefined") throw error;
    return fetchBytesByXhr(url);
  }
  if (!response.ok) throw new Error(`device core module could not be loaded (HTTP ${response.status})`);
  return response.arrayBuffer();
}

function fetchBytesByXhr(url: string): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open("GET", url);
    request.responseType = "arraybuffer";
    request.onload = () => {
      // Custom schemes answer with status 0 on success.
      if ((request.status === 0 || (request.status >= 200 && request.status < 300)) && request.response) {
        resolve(request.response as ArrayBuffer);
      } else {
        reject(new Error(`device core module could not be loaded (HTTP ${request.status})`));
      }
    };
    request.onerror = () => reject(new Error("device core module could not be loaded"));
    request.send();
  });
}
