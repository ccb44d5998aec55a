import { IDBFactory } from "fake-indexeddb";
import { describe, expect, it } from "vitest";
import { createPlatform } from "./start";
import { BridgeDouble } from "./testing/bridge-double";
import { MemoryLocks } from "./testing/memory-locks";

/** A host whose keychain fails its first read, as a keyring still starting does. */
class SlowKeychainHost extends BridgeDouble {
  asked = 0;
  override vaultKey(): Promise<CryptoKey> {
    this.asked++;
    return this.asked === 1 ? Promise.reject(new Error("keychain not ready")) : super.vaultKey();
  }
}

describe("the page's vault key", () => {
  it("is asked of the host once for the page, and asked again after a failed answer", async () => {
    const host = new SlowKeychainHost();
    const platform = createPlatform(host, {
      factory: new IDBFactory(),
      locks: new MemoryLocks(),
      storage: null,
      channel: null,
      loadCore: () => Promise.reject(new Error("not needed")),
    });
    platform.warmVaultKey();
    await new Promise((r) => setTimeout(r, 0));
    await platform.vault.create("user-1", null);
    await platform.vault.create("user-1", null);
    expect(await platform.vault.open("user-1")).toBe("unlocked");
    expect(host.asked).toBe(2);
  });
});
