import { readFileSync } from "node:fs";
import { messageGroupId, welcomeKeyPackageRefs } from "@nalvek/core-loader/core";
import { IDBFactory } from "fake-indexeddb";
import { beforeAll, describe, expect, it } from "vitest";
import { fromBase64, fromUtf8, uuidBytes } from "../bytes";
import { DeviceSteps } from "../device/steps";
import { MemoryLocks } from "../testing/memory-locks";
import { loadNodeCore } from "../testing/node-core";
import { storedEntries } from "../testing/saved-device";
import { StoppingFactory } from "../testing/stopping-idb";
import { KeyValueDb } from "./idb";
import { PersonaView } from "./persona-view";
import type { RecordStore } from "./vault";
import { Vault, vaultDbName } from "./vault";

// A vault of the first layout, written by the client before the device state was kept in parts,
// with messages and welcomes made after it was saved (fixtures/v1-vault.json).
interface Fixture {
  hostKey: string;
  userId: string;
  personaId: string;
  entries: { meta: Record<string, unknown> & { wrapped: string }; data: string };
  expected: {
    inboxSeq: number;
    personaInboxSeq: number;
    messages: { chatId: string; text: string; payload: string }[];
    welcomes: { chatId: string; welcome: string }[];
  };
}

const fixture = JSON.parse(readFileSync(new URL("./fixtures/v1-vault.json", import.meta.url), "utf8")) as Fixture;
const [c1, c2, c3] = ["c1000000-0000-4000-8000-000000000001", "c2000000-0000-4000-8000-000000000002", "c3000000-0000-4000-8000-000000000003"];
const bob = "user-bob-0002";

beforeAll(loadNodeCore);

/** A computer holding the fixture's vault, and a window of the client on it. */
async function computer(factory: IDBFactory = new IDBFactory()) {
  const { meta, data } = fixture.entries;
  const raw = new KeyValueDb(vaultDbName, factory);
  await raw.put([
    ["meta", { ...meta, wrapped: fromBase64(meta.wrapped) }],
    ["data", fromBase64(data)],
  ]);
  const hostKey = () => crypto.subtle.importKey("raw", fromBase64(fixture.hostKey), "AES-GCM", false, ["encrypt", "decrypt"]);
  const window = () => new Vault({ factory, locks: new MemoryLocks(), hostKey, channel: null, loadCore: loadNodeCore });
  return { factory, window };
}

const keysOf = async (factory: IDBFactory) => (await storedEntries(factory)).map(([key]) => key);

describe("a vault of the first layout", () => {
  it("is converted on first open: every member in its entry, the device state in parts", async () => {
    const { factory, window } = await computer();
    const vault = window();
    expect(await vault.open(fixture.userId)).toBe("unlocked");
    const keys = await keysOf(factory);
    expect(keys).not.toContain("data");
    expect(keys.filter((key) => key.startsWith("a/group/"))).toHaveLength(3);
    // Three ordinary packages and the last-resort one.
    expect(keys.filter((key) => key.startsWith("a/key-package/"))).toHaveLength(4);
    expect(keys.filter((key) => key.startsWith(`p/${fixture.personaId}/group/`))).toHaveLength(1);
    expect(((await new KeyValueDb(vaultDbName, factory).get("meta")) as { v: number }).v).toBe(2);

    const record = await vault.read();
    expect(record).toMatchObject({
      deviceId: "device-a",
      inboxSeq: fixture.expected.inboxSeq,
      lastResortUploaded: true,
      archiveNext: 3,
      historyKey: new Uint8Array(32).fill(3),
      safety: { [bob]: { verified: true } },
      drafts: { [c2]: "half a thought" },
      prefs: { since: 1_700_000_000_000, notifyPreview: "full" },
      myPins: { [c1]: ["m0000000-0000-4000-8000-000000000001"] },
    });
    const all = async (member: { all(): Promise<Map<string, unknown>> }) => Object.fromEntries(await member.all());
    expect(await all(record.marks)).toEqual({ [c1]: { read: 100, peerRead: 90 }, [c2]: { peerDelivered: 50 } });
    expect(await all(record.profileKeys)).toEqual({ [bob]: { name: "bmFtZS1rZXk" } });
    expect(await all(record.profileShared)).toEqual({ [c1]: '{"keys":{},"devices":[]}' });
    expect(await all(record.peerNames)).toEqual({ [bob]: { name: "Bob B", first: "Bob", last: "B" } });
    expect(await all(record.chatPeers)).toEqual({ [c1]: bob, [c2]: bob, [c3]: null });
    // The archive queue keeps its order.
    expect([...(await record.pendingArchive.all()).values()].map((e) => (e as { blob: string }).blob)).toEqual(["YmxvYjE", "YmxvYjI", "YmxvYjM"]);

    const persona = await new PersonaView(vault, fixture.personaId).read();
    expect(persona).toMatchObject({
      deviceId: "device-p",
      inboxSeq: fixture.expected.personaInboxSeq,
      drafts: { "c4000000-0000-4000-8000-000000000004": "persona draft" },
    });
    expect((await persona.pendingArchive.all()).size).toBe(1);
  });

  it("still decrypts in every group and joins with the key packages it held", async () => {
    const { factory, window } = await computer();
    const vault = window();
    await vault.open(fixture.userId);
    const steps = new DeviceSteps(loadNodeCore, vault);
    const storeOf = (chatId: string): RecordStore => (chatId.startsWith("c4") ? new PersonaView(vault, fixture.personaId) : vault);
    for (const { chatId, text, payload } of fixture.expected.messages) {
      const message = fromBase64(payload);
      const read = await steps.withDevice(
        (device) => {
          const processed = device.process(message);
          return { result: processed.kind === "application" ? fromUtf8(processed.plaintext) : processed.kind };
        },
        { store: storeOf(chatId), groups: [messageGroupId(message)] },
      );
      expect(read).toBe(text);
    }
    for (const { chatId, welcome } of fixture.expected.welcomes) {
      const bytes = fromBase64(welcome);
      const joined = await steps.withDevice((device) => ({ result: device.join(bytes) }), {
        groups: [uuidBytes(chatId)],
        keyPackages: welcomeKeyPackageRefs(bytes),
      });
      expect(joined).toEqual(uuidBytes(chatId));
    }
    // The ordinary package is used up; the last-resort one stays.
    expect((await keysOf(factory)).filter((key) => key.startsWith("a/key-package/"))).toHaveLength(3);
  });

  it("is converted in one transaction: stopped in the middle, it is the first layout still, and converts on the next open", async () => {
    const inner = new IDBFactory();
    const { window: first } = await computer(inner);
    const before = await storedEntries(inner);
    const stopping = new StoppingFactory(inner);
    const vault = new Vault({
      factory: stopping.factory,
      locks: new MemoryLocks(),
      hostKey: () => crypto.subtle.importKey("raw", fromBase64(fixture.hostKey), "AES-GCM", false, ["encrypt", "decrypt"]),
      channel: null,
      loadCore: loadNodeCore,
    });
    stopping.arm(12);
    void vault.open(fixture.userId);
    await stopping.stopped;
    expect(await storedEntries(inner)).toEqual(before);
    const again = first();
    expect(await again.open(fixture.userId)).toBe("unlocked");
    expect((await again.read()).inboxSeq).toBe(fixture.expected.inboxSeq);
  });
});
