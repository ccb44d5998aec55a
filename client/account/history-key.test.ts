import { createCipheriv, createDecipheriv, hkdfSync, randomBytes as nodeRandom } from "node:crypto";
import { describe, expect, test } from "vitest";
import { fromBase64Url, toBase64Url } from "../platform/bytes";
import { emptyRecord } from "../platform/store/record";
import { updateRecord } from "../platform/store/vault";
import type { RecordStore } from "../platform/store/vault";
import type { VaultRecord } from "../platform/store/record";
import {
  hasHistoryKey,
  newHistoryKey,
  openWithExportKey,
  openWithRecoveryKey,
  sealWithExportKey,
  sealWithRecoveryKey,
  storeHistoryKey,
} from "./history-key";
import { readRecoveryKey } from "./recovery-key";

const recoveryKey = "000G-40R4-0M30-E209-185G-R38E-1W81-24GK";
const exportKey = toBase64Url(new Uint8Array(64).map((_, i) => 200 - i));

/** The sealing key as node:crypto derives it: HKDF-SHA-256, 32 zero bytes of salt, the label as info. */
function nodeKey(material: Uint8Array, label: string): Buffer {
  return Buffer.from(hkdfSync("sha256", material, Buffer.alloc(32), label, 32));
}

function nodeSeal(historyKey: Uint8Array, key: Buffer, version = 1): string {
  const iv = nodeRandom(12);
  const cipher = createCipheriv("aes-256-gcm", key, iv);
  const body = Buffer.concat([cipher.update(historyKey), cipher.final(), cipher.getAuthTag()]);
  return toBase64Url(Buffer.concat([Buffer.from([version]), iv, body]));
}

function nodeOpen(seal: string, key: Buffer): Buffer {
  const bytes = Buffer.from(fromBase64Url(seal));
  expect(bytes.length).toBe(61);
  expect(bytes[0]).toBe(1);
  const decipher = createDecipheriv("aes-256-gcm", key, bytes.subarray(1, 13));
  decipher.setAuthTag(bytes.subarray(45));
  return Buffer.concat([decipher.update(bytes.subarray(13, 45)), decipher.final()]);
}

const seals = [
  {
    name: "password seal",
    key: () => nodeKey(fromBase64Url(exportKey), "corvane history-key wrap v1"),
    seal: (h: Uint8Array) => sealWithExportKey(h, exportKey),
    open: (s: string) => openWithExportKey(s, exportKey),
  },
  {
    name: "recovery seal",
    key: () => nodeKey(readRecoveryKey(recoveryKey)!, "nalvek history-key recovery v1"),
    seal: (h: Uint8Array) => sealWithRecoveryKey(h, recoveryKey),
    open: (s: string) => openWithRecoveryKey(s, recoveryKey),
  },
];

describe.each(seals)("the $name, version 1", ({ key, seal, open }) => {
  test("is 1, a 12-byte IV and AES-256-GCM of the key under HKDF of its label, as node:crypto reads it", async () => {
    const historyKey = newHistoryKey();
    const sealed = await seal(historyKey);
    expect(sealed).toHaveLength(82);
    expect(new Uint8Array(nodeOpen(sealed, key()))).toEqual(historyKey);
  });

  test("opens what node:crypto sealed the same way", async () => {
    const historyKey = newHistoryKey();
    expect(await open(nodeSeal(historyKey, key()))).toEqual(historyKey);
  });

  test("two seals of one key differ (a fresh IV each time)", async () => {
    const historyKey = newHistoryKey();
    expect(await seal(historyKey)).not.toBe(await seal(historyKey));
  });
});

describe("seals that do not open", () => {
  const historyKey = new Uint8Array(32).fill(9);
  const passwordKey = () => nodeKey(fromBase64Url(exportKey), "corvane history-key wrap v1");
  const altered = [
    { what: "first byte 2", seal: () => nodeSeal(historyKey, passwordKey(), 2) },
    { what: "60 bytes", seal: () => toBase64Url(fromBase64Url(nodeSeal(historyKey, passwordKey())).subarray(0, 60)) },
    { what: "62 bytes", seal: () => toBase64Url(new Uint8Array([...fromBase64Url(nodeSeal(historyKey, passwordKey())), 0])) },
    { what: "no base64url", seal: () => "not a seal!" },
  ];
  test.each(altered)("a seal with $what is of unknown format", async ({ seal }) => {
    await expect(openWithExportKey(seal(), exportKey)).rejects.toThrow("history key: unknown format");
    expect(await openWithRecoveryKey(seal(), recoveryKey)).toBeNull();
  });

  test("another export key fails in the cipher; another recovery key gives nothing", async () => {
    const sealed = await sealWithExportKey(historyKey, exportKey);
    await expect(openWithExportKey(sealed, toBase64Url(new Uint8Array(64)))).rejects.toMatchObject({ name: "OperationError" });
    const recoverySealed = await sealWithRecoveryKey(historyKey, recoveryKey);
    expect(await openWithRecoveryKey(recoverySealed, "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ")).toBeNull();
    expect(await openWithRecoveryKey(recoverySealed, recoveryKey.slice(1))).toBeNull();
  });

  test("a malformed recovery key cannot seal", async () => {
    await expect(sealWithRecoveryKey(historyKey, recoveryKey.replace("G", "U"))).rejects.toThrow("recovery key: bad format");
  });
});

test("storing the history key changes only that member of the vault's contents", async () => {
  let stored: VaultRecord = { ...emptyRecord(), deviceId: "device-1", inboxSeq: 12 };
  const store: RecordStore = {
    read: async () => stored,
    readWithDevice: async () => ({ record: stored, device: null }),
    write: async (record) => void (stored = record),
    update: (change) => updateRecord(store, change),
    withWriteLock: (work) => work(),
  };
  expect(await hasHistoryKey(store)).toBe(false);
  const key = newHistoryKey();
  await storeHistoryKey(store, key);
  expect(stored).toEqual({ ...emptyRecord(), deviceId: "device-1", inboxSeq: 12, historyKey: key });
  expect(await hasHistoryKey(store)).toBe(true);
});
