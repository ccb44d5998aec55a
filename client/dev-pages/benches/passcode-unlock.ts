// The passcode unlock benchmark, run on the benchmark page inside the real host: the lock screen's
// own unlock (the vault of this page's IndexedDB, the Argon2id derivation in its worker, opening
// the store key, the meta written back), beside hash-wasm's Argon2id with the same parameters
// called alone on the page. Driven over the DevTools protocol by tests/e2e/bench/passcode-unlock.ts.
// Never part of a release build.
import { argon2id } from "hash-wasm";
import { randomBytes, utf8 } from "../../platform/bytes";
import { pageLocks } from "../../platform/locks";
import { deriveInWorker } from "../../platform/store/derive-in-worker";
import { passcodeKdf } from "../../platform/store/passcode";
import { Vault } from "../../platform/store/vault";
import { type Timing, timed } from "./timed";

const passcode = "246810";

async function run(runs: number): Promise<Record<string, Timing>> {
  // A key of this page stands in for the host's: unlocking never uses it.
  const hostKey = await crypto.subtle.importKey("raw", randomBytes(32), "AES-GCM", false, ["encrypt", "decrypt"]);
  const vault = new Vault({
    factory: indexedDB,
    locks: pageLocks(),
    hostKey: () => Promise.resolve(hostKey),
    channel: new BroadcastChannel("cv-vault"),
    loadCore: () => Promise.resolve(),
  });
  await vault.create("passcode-bench", randomBytes(32));
  await vault.setPasscode(passcode);
  const salt = randomBytes(16);
  const { t, m, p } = passcodeKdf;
  return {
    "unlock (worker + vault)": await timed(runs, async () => {
      vault.lock();
      await vault.unlock(passcode);
    }),
    "derivation in the worker": await timed(runs, () => deriveInWorker(passcode, salt, passcodeKdf)),
    "hash-wasm argon2id alone": await timed(runs, () =>
      argon2id({ password: utf8(passcode), salt, iterations: t, memorySize: m, parallelism: p, hashLength: 32, outputType: "binary" }),
    ),
  };
}

export const bench = { run };
