import { expect, it } from "vitest";

import { Device } from "../src/index.js";
import { loadRealCore, utf8 } from "./core.js";

const handleOf = (device: Device) => Reflect.get(device, "handle") as number;

// The module reuses the lowest free slot, so a probe lands on the dropped device's slot once
// the collector has finalised it and the finalizer has released it.
it("releases a device dropped without free once it is collected", async () => {
  await loadRealCore();
  const gc = (globalThis as { gc?: () => void }).gc;
  expect(gc, "run with --expose-gc").toBeTypeOf("function");
  let dropped = 0;
  (() => {
    dropped = handleOf(Device.create(utf8("dropped")));
  })();
  let reused = false;
  for (let attempt = 0; attempt < 100 && !reused; attempt++) {
    gc!();
    await new Promise((resolve) => setTimeout(resolve, 5));
    const probe = Device.create(utf8("probe"));
    reused = handleOf(probe) === dropped;
    probe.free();
  }
  expect(reused).toBe(true);
});
