import { beforeAll, describe, expect, it } from "vitest";

import { CoreFailure, DamagedState, Device, type Part, UnreadableMessage, groupInfoGroupId, messageGroupId, welcomeKeyPackageRefs } from "../src/index.js";
import { loadRealCore, utf8 } from "./core.js";

beforeAll(loadRealCore);

const groupA = utf8("group-a-01234567");
const groupB = utf8("group-b-01234567");
const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

/** The parts as the vault keeps them, keyed by kind and id. */
class Saved {
  readonly parts = new Map<string, Uint8Array>();
  save(parts: Part[]): void {
    for (const { kind, id, part } of parts) {
      if (part) this.parts.set(`${kind}/${hex(id)}`, part);
      else this.parts.delete(`${kind}/${hex(id)}`);
    }
  }
  restore(groups: Uint8Array[], keyPackages: Uint8Array[] = []): Device {
    const slot = (kind: "group" | "keyPackage") => (id: Uint8Array) => ({ kind, id, part: this.parts.get(`${kind}/${hex(id)}`) ?? null });
    return Device.restoreParts(this.parts.get("device/")!, [...groups.map(slot("group")), ...keyPackages.map(slot("keyPackage"))]);
  }
}

function using<T>(device: Device, work: (device: Device) => T): T {
  try {
    return work(device);
  } finally {
    device.free();
  }
}

describe("state in parts through the module", () => {
  it("steps that load one group each read and save only that group", () => {
    const alice = Device.create(utf8("alice"));
    const bob = Device.create(utf8("bob"));
    for (const id of [groupA, groupB]) {
      bob.createGroup(id);
      const { welcome } = bob.addMembers(id, alice.keyPackages(1));
      bob.mergePendingCommit(id);
      expect(welcomeKeyPackageRefs(welcome)).toHaveLength(1);
      alice.join(welcome);
    }
    const saved = new Saved();
    saved.save(alice.exportParts());
    expect([...saved.parts.keys()].sort()).toEqual(["device/", `group/${hex(groupA)}`, `group/${hex(groupB)}`]);
    alice.free();

    const message = bob.encrypt(groupA, utf8("to a"));
    expect(messageGroupId(message)).toEqual(groupA);
    using(saved.restore([messageGroupId(message)]), (step) => {
      expect(step.process(message)).toMatchObject({ kind: "application", plaintext: utf8("to a") });
      expect(() => step.epoch(groupB)).toThrow(new CoreFailure("the group was not loaded for this operation"));
      const changes = step.exportChanges();
      expect(changes.map((c) => [c.kind, hex(c.id)])).toEqual([["group", hex(groupA)]]);
      saved.save(changes);
    });
    const info = bob.groupInfo(groupB);
    expect(groupInfoGroupId(info)).toEqual(groupB);
    using(saved.restore([groupB]), (step) => {
      step.forgetGroup(groupB);
      expect(step.exportChanges()).toEqual([{ kind: "group", id: groupB, part: null }]);
    });
    bob.free();
  });

  it("a new device has its device part to save, and a part in another's place is refused", () => {
    const device = Device.create(utf8("carol"));
    device.createGroup(groupA);
    const changes = device.exportChanges();
    expect(changes.map((c) => c.kind)).toEqual(["device", "group"]);
    device.free();
    const [devicePart, partA] = changes.map((c) => c.part!);
    expect(() => Device.restoreParts(devicePart!, [{ kind: "group", id: groupB, part: partA! }])).toThrow(
      new DamagedState("saved state is damaged or from an unknown version"),
    );
    expect(() => messageGroupId(utf8("no message"))).toThrow(UnreadableMessage);
  });
});
