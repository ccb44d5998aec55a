import { Device } from "@nalvek/core-loader/core";
import { beforeAll, describe, expect, it } from "vitest";
import { utf8 } from "../../platform/bytes";
import { loadNodeCore } from "../../platform/testing/node-core";
import { groupIdOf } from "../ids";
import { messageEpoch } from "./pending";

beforeAll(loadNodeCore);

const chatId = "0f8fad5b-d9cb-469f-a165-70867728950e";

describe("the epoch in a message's header", () => {
  it("reads the epoch of commits and application messages, and nothing from other messages or cut ones", () => {
    const alice = Device.create(utf8("alice"));
    const bob = Device.create(utf8("bob"));
    const groupId = groupIdOf(chatId);
    try {
      alice.createGroup(groupId);
      const before = alice.encrypt(groupId, utf8("at epoch 0"));
      const added = alice.addMembers(groupId, [bob.keyPackages(1)[0]!]);
      alice.mergePendingCommit(groupId);
      const after = alice.encrypt(groupId, utf8("at epoch 1"));
      const keyPackage = bob.keyPackages(1)[0]!;

      const cases: [string, Uint8Array, number | undefined][] = [
        ["an application message before the commit", before, 0],
        ["the commit", added.commit, 0],
        ["an application message after it", after, 1],
        ["a welcome", added.welcome, undefined],
        ["a key package", keyPackage, undefined],
        ["a message cut inside its epoch", after.slice(0, 4 + 1 + 16 + 4), undefined],
        ["nothing", new Uint8Array(), undefined],
      ];
      for (const [what, message, epoch] of cases) expect(messageEpoch(message), what).toBe(epoch);
    } finally {
      alice.free();
      bob.free();
    }
  });
});
