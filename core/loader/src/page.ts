/// <reference path="./virtual.d.ts" />
// The page's entry point: the module pinned by the client build (see vite-plugin.ts).
import { coreModuleDigest, coreModuleUrl } from "virtual:nalvek-core-module";

import { loadCoreFrom } from "./load.js";

export * from "./index.js";

/** Makes the device core ready, once per page; every use of `Device` awaits it first. */
export function loadDeviceCore(): Promise<void> {
  return loadCoreFrom({ url: coreModuleUrl, digest: coreModuleDigest });
}
