// Loads the real device core module in Node tests (the page gets it from the host instead).
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { loadCoreFrom } from "@nalvek/core-loader/core";
import { defaultModulePath } from "@nalvek/core-loader/vite-plugin";

const bytes = readFileSync(process.env["NALVEK_CORE_WASM"] || defaultModulePath);
const source = {
  url: `data:application/wasm;base64,${bytes.toString("base64")}`,
  digest: createHash("sha256").update(bytes).digest("hex"),
};

export const loadNodeCore = (): Promise<void> => loadCoreFrom(source);
