import { beforeAll, expect, it } from "vitest";

import { CoreFailure, DamagedState, Device, UnknownGroup, UnreadableMessage } from "../src/index.js";
import { loadRealCore, utf8 } from "./core.js";

beforeAll(loadRealCore);

const coreErrors = [UnknownGroup, UnreadableMessage, DamagedState, CoreFailure];

// A small deterministic generator, so a failure can be replayed.
function generator(seed: number) {
  let state = seed >>> 0;
  return (limit: number) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % limit;
  };
}

function mutations(valid: Uint8Array, next: (limit: number) => number, count: number): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (let i = 0; i < count; i++) {
    const bytes = valid.slice(0, next(4) === 0 ? next(valid.length + 1) : valid.length);
    for (let flips = 1 + next(3); flips > 0 && bytes.length > 0; flips--) bytes[next(bytes.length)] = next(256);
    out.push(bytes);
  }
  return out;
}

// Damaged input must come back as one of the core's errors, never as a trap of the module.
it("answers damaged messages, states and packages with core errors", () => {
  const next = generator(20261231);
  const groupId = utf8("robustness-group");
  const alice = Device.create(utf8("alice"));
  const bob = Device.create(utf8("bob"));
  alice.createGroup(groupId);
  const keyPackage = bob.keyPackages(1)[0]!;
  const { commit, welcome } = alice.addMembers(groupId, [keyPackage]);
  alice.mergePendingCommit(groupId);
  const bobState = bob.exportState();
  const aliceState = alice.exportState();
  const message = alice.encrypt(groupId, utf8("hello"));
  const info = alice.groupInfo(groupId);

  const cases: [string, Uint8Array, (device: Device, input: Uint8Array) => unknown][] = [
    ["restore", bobState, (_d, input) => Device.restore(input).free()],
    ["keyPackageOwner", keyPackage, (d, input) => d.keyPackageOwner(input)],
    ["join", welcome, (d, input) => d.join(input)],
    ["process commit", commit, (d, input) => d.process(input)],
    ["process message", message, (d, input) => d.process(input)],
    ["joinExternal", info, (d, input) => d.joinExternal(input)],
    ["addMembers", keyPackage, (d, input) => d.addMembers(groupId, [input])],
  ];
  for (const [name, valid, run] of cases) {
    for (const input of mutations(valid, next, 60)) {
      const device = Device.restore(name === "addMembers" ? aliceState : bobState);
      try {
        run(device, input);
      } catch (error) {
        const known = coreErrors.some((type) => error instanceof type);
        expect(known, `${name}: ${String(error)}`).toBe(true);
      } finally {
        device.free();
      }
    }
  }
});
