import type { Bytes } from "../bytes";
import type { DerivePasscode } from "./passcode";

/** Each derivation in a worker of its own, ended afterwards so that its 64 MiB go with it. */
export const deriveInWorker: DerivePasscode = (passcode, salt, kdf) =>
  new Promise<Bytes>((resolve, reject) => {
    const worker = new Worker(new URL("./passcode-worker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (event: MessageEvent<{ key?: Bytes; error?: string }>) => {
      worker.terminate();
      if (event.data.key) resolve(event.data.key);
      else reject(new Error(event.data.error ?? "passcode derivation failed"));
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(event.message || "passcode derivation failed"));
    };
    worker.postMessage({ passcode, salt, kdf });
  });
