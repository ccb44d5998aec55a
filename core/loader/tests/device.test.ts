import { createPublicKey, diffieHellman, generateKeyPairSync } from "node:crypto";

import { beforeAll, describe, expect, it } from "vitest";

import {
  CoreFailure,
  DamagedState,
  Device,
  UnreadableMessage,
  x25519GenerateKeyPair,
  x25519SharedSecret,
} from "../src/index.js";
import { loadRealCore, utf8 } from "./core.js";

beforeAll(loadRealCore);

const damaged = "saved state is damaged or from an unknown version";

describe("Device state", () => {
  it("creates devices for identities of 1 to 64 bytes only", () => {
    expect(Device.create(new Uint8Array(64).fill(97)).credential()).toHaveLength(2 + 2 + 64);
    for (const size of [0, 65]) {
      let error: unknown;
      try {
        Device.create(new Uint8Array(size));
      } catch (caught) {
        error = caught;
      }
      expect(error).toBeInstanceOf(CoreFailure);
      expect(error).toBeInstanceOf(Error);
      expect((error as Error).name).toBe("CoreFailure");
      expect((error as Error).message).toBe("identity must be 1-64 bytes");
    }
  });

  it("exports the version 1 layout and restores it byte for byte", () => {
    const device = Device.create(utf8("user-1"));
    const state = device.exportState();
    expect(Array.from(state.subarray(0, 5))).toEqual([1, 0, 0, 0, 6]);
    expect(new TextDecoder().decode(state.subarray(5, 11))).toBe("user-1");
    expect(Array.from(state.subarray(11, 15))).toEqual([0, 0, 0, 32]);
    expect(state.subarray(15, 47)).toEqual(device.signatureKey());
    expect(device.exportState()).toEqual(state);
    const restored = Device.restore(state);
    expect(restored.exportState()).toEqual(state);
    expect(restored.signatureKey()).toEqual(device.signatureKey());
    expect(Array.from(restored.credential())).toEqual([0, 1, 6, ...utf8("user-1")]);
    device.free();
    restored.free();
  });

  it("refuses damaged states with DamagedState", () => {
    const state = Device.create(utf8("someone")).exportState();
    const wrongVersion = state.slice();
    wrongVersion[0] = 2;
    const longer = new Uint8Array(state.length + 1);
    longer.set(state);
    for (const bad of [new Uint8Array(0), wrongVersion, longer, state.subarray(0, state.length - 1)]) {
      expect(() => Device.restore(bad)).toThrow(DamagedState);
      expect(() => Device.restore(bad)).toThrow(damaged);
    }
  });

  it("fails every call on a freed device, and free twice is harmless", () => {
    const device = Device.create(utf8("gone"));
    device.free();
    device.free();
    expect(() => device.exportState()).toThrow(CoreFailure);
  });

  it("rejects arguments that are not byte arrays", () => {
    expect(() => Device.create("text" as unknown as Uint8Array)).toThrow(TypeError);
  });
});

describe("Key packages", () => {
  it("makes at most 100 per call, read as an unsigned 32-bit count", () => {
    const device = Device.create(utf8("kp"));
    expect(device.keyPackages(0)).toEqual([]);
    expect(device.keyPackages(3)).toHaveLength(3);
    expect(device.keyPackages(1000)).toHaveLength(100);
    expect(device.keyPackages(-1)).toHaveLength(100);
    device.free();
  });

  it("names the owner of a package and refuses bytes that are not one package", () => {
    const maker = Device.create(utf8("owner"));
    const reader = Device.create(utf8("reader"));
    const [keyPackage] = maker.keyPackages(1);
    const [identity, signatureKey] = reader.keyPackageOwner(keyPackage!);
    expect(new TextDecoder().decode(identity)).toBe("owner");
    expect(signatureKey).toEqual(maker.signatureKey());
    expect(reader.keyPackageOwner(maker.lastResortKeyPackage())[1]).toEqual(maker.signatureKey());

    const appended = new Uint8Array(keyPackage!.length + 1);
    appended.set(keyPackage!);
    expect(() => reader.keyPackageOwner(appended)).toThrow(UnreadableMessage);
    expect(() => reader.keyPackageOwner(appended)).toThrow("message could not be read");
    const forged = keyPackage!.slice();
    forged[forged.length - 1]! ^= 1;
    expect(() => reader.keyPackageOwner(forged)).toThrow(CoreFailure);
  });

  it("keeps the private keys in the exported state", () => {
    const device = Device.create(utf8("grow"));
    const before = device.exportState().length;
    device.keyPackages(2);
    const state = device.exportState();
    expect(state.length).toBeGreaterThan(before);
    expect(Device.restore(state).exportState()).toEqual(state);
  });
});

describe("X25519", () => {
  it("agrees with Node's X25519", () => {
    const ours = x25519GenerateKeyPair();
    const theirs = generateKeyPairSync("x25519");
    const theirPublic = theirs.publicKey.export({ format: "jwk" }).x!;
    const shared = x25519SharedSecret(ours.privateKey, Buffer.from(theirPublic, "base64url"));
    const ourPublic = createPublicKey({
      key: { kty: "OKP", crv: "X25519", x: Buffer.from(ours.publicKey).toString("base64url") },
      format: "jwk",
    });
    const expected = diffieHellman({ privateKey: theirs.privateKey, publicKey: ourPublic });
    expect(Buffer.from(shared)).toEqual(expected);
  });

  it("refuses a small-order peer key", () => {
    const { privateKey } = x25519GenerateKeyPair();
    expect(() => x25519SharedSecret(privateKey, new Uint8Array(32))).toThrow(CoreFailure);
  });
});
