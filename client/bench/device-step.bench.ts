// What one device step costs as the device's state grows (key packages, groups): restoring the
// device part and one group, encrypting in it and exporting what changed, beside sealing and
// opening the parts that step writes, and beside restore + export of the whole state (what every
// step did before the state was kept in parts). Real device core module (WebAssembly) and
// WebCrypto, in Node.
import { Device } from "@nalvek/core-loader/core";
import type { Part } from "@nalvek/core-loader/core";
import { performance } from "node:perf_hooks";
import { importAesKey, seal, unseal } from "../platform/aead";
import { randomBytes, utf8 } from "../platform/bytes";
import { loadNodeCore } from "../platform/testing/node-core";

async function timeEach(runs: number, work: () => Promise<void> | void): Promise<number> {
  for (let i = 0; i < 3; i++) await work();
  const start = performance.now();
  for (let i = 0; i < runs; i++) await work();
  return ((performance.now() - start) / runs) * 1000;
}

await loadNodeCore();
const key = await importAesKey(randomBytes(32));
const label = utf8("corvane vault v2 a/group/00 bench-user");
const plaintext = utf8("x".repeat(200));

console.log("key packages | groups | whole state bytes | whole restore+export µs | step in parts µs | bytes written | seal+open µs");
for (const [packages, groups] of [
  [0, 1],
  [100, 1],
  [1000, 1],
  [100, 1000],
] as const) {
  const device = Device.create(utf8("bench-user"));
  for (let made = 0; made < packages; made += 100) device.keyPackages(Math.min(100, packages - made));
  const ids = Array.from({ length: groups }, () => randomBytes(16));
  for (const id of ids) device.createGroup(id);
  const state = device.exportState();
  const parts = new Map(device.exportParts().map((p) => [`${p.kind}/${p.id.join()}`, p.part!]));
  device.free();
  const devicePart = parts.get("device/")!;
  const slot = { kind: "group" as const, id: ids[0]!, part: parts.get(`group/${ids[0]!.join()}`)! };

  const whole = await timeEach(20, () => {
    const restored = Device.restore(state);
    restored.exportState();
    restored.free();
  });
  let changed: Part[] = [];
  const step = await timeEach(200, () => {
    const restored = Device.restoreParts(devicePart, [slot]);
    restored.encrypt(slot.id, plaintext);
    changed = restored.exportChanges();
    restored.free();
  });
  const written = changed.reduce((sum, p) => sum + (p.part?.length ?? 0), 0);
  const sealing = await timeEach(200, async () => {
    for (const p of changed) await unseal(key, await seal(key, p.part!, label), label);
  });
  console.log(
    [
      String(packages).padStart(12),
      String(groups).padStart(6),
      String(state.length).padStart(17),
      whole.toFixed(0).padStart(23),
      step.toFixed(0).padStart(16),
      String(written).padStart(13),
      sealing.toFixed(0).padStart(12),
    ].join(" | "),
  );
}
