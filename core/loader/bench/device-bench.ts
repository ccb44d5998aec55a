// The device operations of core/bench/device through the real module in Node, under the same
// names, written as JSON (milliseconds per operation) to the file named by DEVICE_BENCH_OUT.
import { writeFileSync } from "node:fs";

import { it } from "vitest";

import { Device } from "../src/index.js";
import { loadRealCore, utf8 } from "../tests/core.js";

const groupId = utf8("0123456789abcdef");
const budgetMs = 300;

/** Milliseconds per call of `measured`; `prepare` runs untimed before each call. */
function time<T>(prepare: () => T, measured: (input: T) => void): number {
  let spent = 0;
  let runs = 0;
  while (spent < budgetMs || runs < 3) {
    const input = prepare();
    const start = performance.now();
    measured(input);
    spent += performance.now() - start;
    runs++;
    if (runs >= 20000) break;
  }
  return spent / runs;
}

function withDevice<T>(state: Uint8Array, operation: (device: Device) => T): T {
  const device = Device.restore(state);
  try {
    return operation(device);
  } finally {
    device.free();
  }
}

interface GroupFixture {
  creatorBeforeAdd: Uint8Array;
  creator: Uint8Array;
  joinerBeforeJoin: Uint8Array;
  joiner: Uint8Array;
  keyPackages: Uint8Array[];
  welcome: Uint8Array;
}

function makeGroup(size: number): GroupFixture {
  const creator = Device.create(utf8("creator"));
  creator.createGroup(groupId);
  const creatorBeforeAdd = creator.exportState();
  const joiner = Device.create(utf8("joiner"));
  const keyPackages = joiner.keyPackages(1);
  const joinerBeforeJoin = joiner.exportState();
  for (let i = 2; i < size; i++) {
    const other = Device.create(utf8(`member-${i}`));
    keyPackages.push(...other.keyPackages(1));
    other.free();
  }
  const { welcome } = creator.addMembers(groupId, keyPackages);
  creator.mergePendingCommit(groupId);
  joiner.join(welcome);
  const fixture = { creatorBeforeAdd, creator: creator.exportState(), joinerBeforeJoin, joiner: joiner.exportState(), keyPackages, welcome };
  creator.free();
  joiner.free();
  return fixture;
}

function stateWithGroups(groups: number): Uint8Array {
  const device = Device.create(utf8("creator"));
  const peer = Device.create(utf8("peer"));
  for (let i = 0; i < groups; i++) {
    const id = utf8(`group-${1000000 + i}`);
    device.createGroup(id);
    device.addMembers(id, peer.keyPackages(1));
    device.mergePendingCommit(id);
  }
  const state = device.exportState();
  device.free();
  peer.free();
  return state;
}

it("measures the device operations in wasm", async () => {
  await loadRealCore();
  const results: Record<string, number> = {};
  const plaintext = new Uint8Array(200).fill(120);

  results["create device + key package"] = time(
    () => undefined,
    () => {
      const device = Device.create(utf8("someone"));
      device.keyPackages(1);
      device.free();
    },
  );
  const groups = new Map([1, 9, 99].map((added) => [added, makeGroup(added + 1)]));
  groups.set(2, groups.get(1)!);
  groups.set(100, groups.get(99)!);
  for (const added of [1, 9, 99]) {
    const f = groups.get(added)!;
    results[`add N: commit/${added}`] = time(
      () => Device.restore(f.creatorBeforeAdd),
      (d) => {
        d.addMembers(groupId, f.keyPackages);
        d.free();
      },
    );
    results[`add N: welcome join/${added}`] = time(
      () => Device.restore(f.joinerBeforeJoin),
      (d) => {
        d.join(f.welcome);
        d.free();
      },
    );
  }
  for (const members of [2, 100]) {
    const f = groups.get(members)!;
    const sender = Device.restore(f.creator);
    results[`encrypt 200 B, N members/${members}`] = time(
      () => undefined,
      () => sender.encrypt(groupId, plaintext),
    );
    sender.free();
    // A message of the first generation, as the joiner's saved state expects next.
    const message = withDevice(f.creator, (d) => d.encrypt(groupId, plaintext));
    results[`decrypt 200 B, N members/${members}`] = time(
      () => Device.restore(f.joiner),
      (d) => {
        d.process(message);
        d.free();
      },
    );
  }
  const f = groups.get(100)!;
  const newcomer = Device.create(utf8("newcomer"));
  const { commit } = withDevice(f.creator, (d) => d.addMembers(groupId, newcomer.keyPackages(1)));
  results["passive commit, N members/100"] = time(
    () => Device.restore(f.joiner),
    (d) => {
      d.process(commit);
      d.free();
    },
  );
  for (const count of [1, 100, 1000]) {
    const state = stateWithGroups(count);
    results[`restore + export, N groups/${count}`] = time(
      () => undefined,
      () => {
        const d = Device.restore(state);
        d.exportState();
        d.free();
      },
    );
    results[`state bytes, N groups/${count}`] = state.length;
  }
  for (const count of [1, 1000]) {
    const parts = withDevice(stateWithGroups(count), (d) => d.exportParts());
    const devicePart = parts.find((p) => p.kind === "device")!.part!;
    const group = parts.find((p) => p.kind === "group")!;
    const slots = [{ kind: "group" as const, id: group.id, part: group.part }];
    results[`step in parts: encrypt, N groups/${count}`] = time(
      () => undefined,
      () => {
        const d = Device.restoreParts(devicePart, slots);
        d.encrypt(group.id, plaintext);
        d.exportChanges();
        d.free();
      },
    );
  }
  const out = process.env["DEVICE_BENCH_OUT"];
  if (out) writeFileSync(out, JSON.stringify(results, null, 1));
  else console.table(results);
}, 600_000);
