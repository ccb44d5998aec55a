import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { build } from "vite";
import { afterAll, describe, expect, it } from "vitest";

import { deviceCoreModule } from "../vite-plugin.js";
import { moduleBytes, moduleDigest } from "./module-server.js";

describe("deviceCoreModule", () => {
  const root = mkdtempSync(join(tmpdir(), "core-plugin-"));
  afterAll(() => rmSync(root, { recursive: true, force: true }));

  it("emits the module under its digest, pins the digest for the page and adds no fetch hint the host cannot serve", async () => {
    writeFileSync(join(root, "main.ts"), 'import { coreModuleUrl, coreModuleDigest } from "virtual:nalvek-core-module";\nconsole.log(coreModuleUrl, coreModuleDigest);\n');
    writeFileSync(join(root, "index.html"), '<!doctype html><html><head></head><body><script type="module" src="./main.ts"></script></body></html>');
    await build({
      root,
      logLevel: "silent",
      plugins: [deviceCoreModule(process.env["NALVEK_CORE_WASM"] || undefined)],
      build: { outDir: join(root, "dist") },
    });
    const url = `/wasm/cv_core-${moduleDigest.slice(0, 16)}.wasm`;
    expect(readFileSync(join(root, "dist", url))).toEqual(moduleBytes);
    expect(readdirSync(join(root, "dist", "wasm"))).toHaveLength(1);
    const script = readdirSync(join(root, "dist", "assets")).find((name) => name.endsWith(".js"))!;
    const code = readFileSync(join(root, "dist", "assets", script), "utf8");
    expect(code).toContain(url);
    expect(code).toContain(moduleDigest);
    const html = readFileSync(join(root, "dist", "index.html"), "utf8");
    expect(html).not.toContain(url);
  });

  it("fails the build clearly when the module has not been built", () => {
    const plugin = deviceCoreModule(join(root, "missing.wasm"));
    const context = { addWatchFile() {} };
    expect(() => (plugin.buildStart as (this: unknown) => void).call(context)).toThrow(/device core module not found/);
  });
});
