import { execFile } from "node:child_process";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { expect, it } from "vitest";

// The build strips types without checking them, so the strict type check of the whole client
// (platform, engine, files, application layer, screens, development pages, tests, configuration) runs here.
it("type-checks the whole client", { timeout: 180_000 }, async () => {
  const client = fileURLToPath(new URL("..", import.meta.url));
  const tsc = fileURLToPath(new URL("../../node_modules/typescript/bin/tsc", import.meta.url));
  const run = promisify(execFile)(process.execPath, [tsc, "-p", "tsconfig.json"], { cwd: client }).then(
    () => "",
    (failure: { stdout?: string }) => failure.stdout ?? String(failure),
  );
  expect(await run).toBe("");
});
