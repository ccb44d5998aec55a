// What one device step costs as the device's state grows: the core's restore + export (the part
// every step repeats in full) beside sealing and opening the vault record that carries the state.
// Real device core module (WebAssembly) and WebCrypto, in Node.
import { Device } from "@nalvek/core-loader/core";
import { performance } from "node:perf_hooks";
import { importAesKey, seal, unseal } from "../platform/aead";
import { randomBytes, utf8, fromUtf8 } from "../platform/bytes";
import { loadNodeCore } from "../platform/testing/node-core";
import { emptyRecord, encodeRecord, decodeRecord } from "../platform/store/record";

async function timeEach(runs: number, work: () => Promise<void> | void): Promise<number> {
  for (let i = 0; i < 3; i++) await work();
  const start = performance.now();
  for (let i = 0; i < runs; i++) await work();
  return ((performance.now() - start) / runs) * 1000;
}

await loadNodeCore();
const key = await importAesKey(randomBytes(32));
const label = utf8("corvane vault v1 contents bench-user");

console.log("key packages | state bytes | restore+export µs | record seal+open µs | core share");
for (const packages of [0, 100, 300, 1000]) {
  const device = Device.create(utf8("bench-user"));
  for (let made = 0; made < packages; made += 100) device.keyPackages(Math.min(100, packages - made));
  const state = device.exportState();
  device.free();

  const core = await timeEach(50, () => {
    const restored = Device.restore(state);
    restored.exportState();
    restored.free();
  });
  const record = { ...emptyRecord(), deviceState: state };
  const store = await timeEach(50, async () => {
    const sealed = await seal(key, utf8(JSON.stringify(encodeRecord(record))), label);
    decodeRecord(JSON.parse(fromUtf8(await unseal(key, sealed, label))));
  });
  const share = core / (core + store);
  console.log(
    `${String(packages).padStart(12)} | ${String(state.length).padStart(11)} | ${core.toFixed(0).padStart(17)} | ${store.toFixed(0).padStart(19)} | ${(share * 100).toFixed(0)}%`,
  );
}
