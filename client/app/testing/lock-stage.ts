// Passcode-locked vaults of the browser's own storage for the lock screen's browser tests: real
// IndexedDB, Web Locks, BroadcastChannel and the Argon2id worker, a clock the test moves.
import { pageLocks } from "../../platform/locks";
import { deriveInWorker } from "../../platform/store/derive-in-worker";
import { Vault } from "../../platform/store/vault";
import type { LockScreen } from "../passcode-lock";
import { openLockScreen } from "../passcode-lock";
import type { PasscodeSettings } from "../settings-passcode";
import { createPasscodeSettings } from "../settings-passcode";

const hostKey = () => crypto.subtle.importKey("raw", new Uint8Array(32).fill(5), "AES-GCM", false, ["encrypt", "decrypt"]);

export interface LockStage {
  readonly clock: { now: number };
  /** The reasons the lock screen signed out with. */
  readonly signOuts: string[];
  /** The window that set the passcode and stays open. */
  readonly setter: Vault;
  /** The window whose lock screen shows, locked by the passcode set in another window. */
  readonly locked: Vault;
  openLockScreen(): LockScreen;
  close(): void;
}

export async function stageLock(userId: string, passcode: string): Promise<LockStage> {
  const clock = { now: Date.now() };
  const channels: BroadcastChannel[] = [];
  const window = () => {
    const channel = new BroadcastChannel("cv-vault");
    channels.push(channel);
    return new Vault({
      factory: indexedDB,
      locks: pageLocks(),
      hostKey,
      channel,
      loadCore: () => Promise.resolve(),
      derivePasscode: deriveInWorker,
      now: () => clock.now,
    });
  };
  const setter = window();
  await setter.create(userId, null);
  const locked = window();
  await locked.open(userId);
  await setter.setPasscode(passcode);
  const signOuts: string[] = [];
  return {
    clock,
    signOuts,
    setter,
    locked,
    openLockScreen: () => openLockScreen({ vault: locked, signOut: async (reason) => void signOuts.push(reason), now: () => clock.now }),
    close: () => channels.forEach((channel) => channel.close()),
  };
}

/** The settings' passcode section over a new vault without a passcode. */
export async function stagePasscodeSettings(userId: string): Promise<{ vault: Vault; passcode: PasscodeSettings; close(): void }> {
  const channel = new BroadcastChannel("cv-vault");
  const vault = new Vault({
    factory: indexedDB,
    locks: pageLocks(),
    hostKey,
    channel,
    loadCore: () => Promise.resolve(),
    derivePasscode: deriveInWorker,
  });
  await vault.create(userId, null);
  return { vault, passcode: createPasscodeSettings(() => vault), close: () => channel.close() };
}
