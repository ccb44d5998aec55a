// Derives a passcode's key off the page's thread, so the page keeps drawing through the
// 64 MiB Argon2id passes.
import { derivePasscodeKey } from "./passcode";
import type { KdfParams } from "./passcode";

interface Job {
  passcode: string;
  salt: Uint8Array;
  kdf: KdfParams;
}

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<Job>) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
};

scope.onmessage = (event) => {
  const { passcode, salt, kdf } = event.data;
  derivePasscodeKey(passcode, salt, kdf).then(
    (key) => scope.postMessage({ key }, [key.buffer]),
    (error: unknown) => scope.postMessage({ error: String(error) }, []),
  );
};
