import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { Device, loadCoreFrom } from "../src/index.js";
import { moduleBytes, moduleDigest, serveModule, type ModuleServer } from "./module-server.js";

// Module state is per page: these cases run in order within one file.
describe("loadDeviceCore", () => {
  let server: ModuleServer;
  const tampered = Uint8Array.from(moduleBytes);
  tampered[tampered.length - 1]! ^= 0x01;

  beforeAll(async () => {
    server = await serveModule({ "/good.wasm": moduleBytes, "/tampered.wasm": tampered });
  });
  afterAll(() => server.close());

  it("imports only random bytes and wall-clock time", () => {
    const imports = WebAssembly.Module.imports(new WebAssembly.Module(moduleBytes));
    expect(imports).toEqual([
      { module: "wasi_snapshot_preview1", name: "random_get", kind: "function" },
      { module: "wasi_snapshot_preview1", name: "clock_time_get", kind: "function" },
    ]);
  });

  it("refuses a device before the module is loaded", () => {
    expect(() => Device.create(new Uint8Array([1]))).toThrow("device core not loaded");
  });

  it("refuses a module that differs from its pinned digest by one bit", async () => {
    await expect(loadCoreFrom({ url: `${server.origin}/tampered.wasm`, digest: moduleDigest })).rejects.toThrow(
      "The encryption module failed its integrity check.",
    );
    expect(() => Device.create(new Uint8Array([1]))).toThrow("device core not loaded");
  });

  it("fails on a missing module and forgets the failed load", async () => {
    await expect(loadCoreFrom({ url: `${server.origin}/missing.wasm`, digest: moduleDigest })).rejects.toThrow(
      "HTTP 404",
    );
  });

  it("retries after a failure; concurrent calls share one fetch", async () => {
    const source = { url: `${server.origin}/good.wasm`, digest: moduleDigest.toUpperCase() };
    await Promise.all([loadCoreFrom(source), loadCoreFrom(source), loadCoreFrom(source)]);
    expect(server.hits.get("/good.wasm")).toBe(1);
    expect(Device.create(new TextEncoder().encode("ready")).signatureKey()).toHaveLength(32);
  });

  it("does not load again once loaded", async () => {
    await loadCoreFrom({ url: `${server.origin}/good.wasm`, digest: moduleDigest });
    await loadCoreFrom({ url: `${server.origin}/tampered.wasm`, digest: "0".repeat(64) });
    expect(server.hits.get("/good.wasm")).toBe(1);
    expect(server.hits.get("/tampered.wasm")).toBe(1);
  });
});
