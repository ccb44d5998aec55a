import { beforeAll, describe, expect, it } from "vitest";

import { CoreFailure, Device, UnknownGroup, UnreadableMessage } from "../src/index.js";
import { loadRealCore, utf8 } from "./core.js";

beforeAll(loadRealCore);

const groupId = utf8("0123456789abcdef");

// Each step restores from the saved state and saves again, as the client's device steps do.
function step<T>(state: { bytes: Uint8Array }, operation: (device: Device) => T): T {
  const device = Device.restore(state.bytes);
  try {
    return operation(device);
  } finally {
    state.bytes = device.exportState();
    device.free();
  }
}

function newState(identity: string) {
  const device = Device.create(utf8(identity));
  const state = { bytes: device.exportState() };
  device.free();
  return state;
}

describe("Groups through the module", () => {
  it("two devices form a group and exchange messages", () => {
    const alice = newState("alice");
    const bob = newState("bob");
    step(alice, (d) => d.createGroup(groupId));
    expect(step(alice, (d) => d.epoch(groupId))).toBe(0);
    const [bobPackage] = step(bob, (d) => d.keyPackages(1));
    // A discarded add leaves the epoch and allows the next one.
    step(alice, (d) => d.addMembers(groupId, step(bob, (b) => b.keyPackages(1))));
    step(alice, (d) => d.discardPendingCommit(groupId));
    expect(step(alice, (d) => d.epoch(groupId))).toBe(0);
    const { commit, welcome } = step(alice, (d) => d.addMembers(groupId, [bobPackage!]));
    expect(commit.length).toBeGreaterThan(0);
    expect(step(alice, (d) => d.mergePendingCommit(groupId))).toBe(1);
    expect(step(bob, (d) => d.join(welcome))).toEqual(groupId);

    const typing = (state: { bytes: Uint8Array }) => step(state, (d) => d.exportSecret(groupId, "corvane typing", 32));
    expect(typing(alice)).toHaveLength(32);
    expect(typing(alice)).toEqual(typing(bob));

    const message = step(alice, (d) => d.encrypt(groupId, utf8("hello bob")));
    const received = step(bob, (d) => d.process(message));
    const bobKey = step(bob, (d) => d.signatureKey());
    const aliceKey = step(alice, (d) => d.signatureKey());
    expect(received).toEqual({
      groupId,
      kind: "application",
      plaintext: utf8("hello bob"),
      sender: utf8("alice"),
      senderKey: aliceKey,
    });
    const reply = step(bob, (d) => d.encrypt(groupId, utf8("hi alice")));
    expect(step(alice, (d) => d.process(reply))).toMatchObject({ kind: "application", plaintext: utf8("hi alice") });

    expect(step(alice, (d) => d.members(groupId))).toEqual([utf8("alice"), utf8("bob")]);
    expect(step(alice, (d) => d.memberKeys(groupId))).toEqual([
      [utf8("alice"), aliceKey],
      [utf8("bob"), bobKey],
    ]);
    expect(step(bob, (d) => d.memberSignatureKeys(groupId))).toEqual([aliceKey, bobKey]);
  });

  it("applies commits, external joins and removals", () => {
    const alice = newState("alice");
    const bob = newState("bob");
    const carol = newState("carol");
    step(alice, (d) => d.createGroup(groupId));
    const packages = [...step(bob, (d) => d.keyPackages(1)), ...step(carol, (d) => d.keyPackages(1))];
    const added = step(alice, (d) => d.addMembers(groupId, packages));
    step(alice, (d) => d.mergePendingCommit(groupId));
    step(bob, (d) => d.join(added.welcome));
    step(carol, (d) => d.join(added.welcome));

    // Bob forgets the group and comes back by external commit.
    const info = step(alice, (d) => d.groupInfo(groupId));
    expect(() => step(bob, (d) => d.joinExternal(info))).toThrow(UnreadableMessage);
    step(bob, (d) => d.forgetGroup(groupId));
    const [joinedId, externalCommit] = step(bob, (d) => d.joinExternal(info));
    expect(joinedId).toEqual(groupId);
    expect(step(bob, (d) => d.epoch(groupId))).toBe(1);
    expect(step(bob, (d) => d.mergePendingCommit(groupId))).toBe(2);
    expect(step(alice, (d) => d.process(externalCommit!))).toEqual({ groupId, kind: "commit", epoch: 2 });
    expect(step(carol, (d) => d.process(externalCommit!))).toEqual({ groupId, kind: "commit", epoch: 2 });

    const carolKey = step(carol, (d) => d.signatureKey());
    const removal = step(alice, (d) => d.removeMembers(groupId, [carolKey]));
    step(alice, (d) => d.mergePendingCommit(groupId));
    expect(step(bob, (d) => d.process(removal))).toMatchObject({ kind: "commit", epoch: 3 });
    expect(step(carol, (d) => d.process(removal))).toMatchObject({ kind: "commit" });
    expect(() => step(carol, (d) => d.encrypt(groupId, utf8("still here?")))).toThrow(CoreFailure);
    expect(step(alice, (d) => d.exportSecret(groupId, "x", 16))).toEqual(step(bob, (d) => d.exportSecret(groupId, "x", 16)));
  });

  it("maps the core's errors to their classes and messages", () => {
    const alice = newState("alice");
    const other = utf8("unknown");
    step(alice, (d) => d.createGroup(groupId));
    const cases: [() => unknown, new (message: string) => Error, string][] = [
      [() => step(alice, (d) => d.epoch(other)), UnknownGroup, "unknown chat group"],
      [() => step(alice, (d) => d.encrypt(other, utf8("x"))), UnknownGroup, "unknown chat group"],
      [() => step(alice, (d) => d.process(utf8("garbage"))), UnreadableMessage, "message could not be read"],
      [() => step(alice, (d) => d.join(new Uint8Array(0))), UnreadableMessage, "message could not be read"],
      [() => step(alice, (d) => d.exportSecret(groupId, "", 32)), CoreFailure, "bad export request"],
      [() => step(alice, (d) => d.exportSecret(groupId, "label", 65)), CoreFailure, "bad export request"],
      [() => step(alice, (d) => d.exportSecret(groupId, "label", 1.5)), CoreFailure, "bad export request"],
      [() => step(alice, (d) => d.exportSecret(other, "l".repeat(65), 32)), CoreFailure, "bad export request"],
      [() => step(alice, (d) => d.removeMembers(groupId, [d.signatureKey()])), CoreFailure, "no such members"],
      [() => step(alice, (d) => d.createGroup(groupId)), CoreFailure, ""],
    ];
    for (const [run, type, message] of cases) {
      let error: unknown;
      try {
        run();
      } catch (caught) {
        error = caught;
      }
      expect(error).toBeInstanceOf(type);
      expect((error as Error).name).toBe(type.name);
      if (message) expect((error as Error).message).toBe(message);
    }
    // forgetGroup of an id never stored is no error.
    step(alice, (d) => d.forgetGroup(other));
  });
});
