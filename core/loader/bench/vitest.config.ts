import { defineConfig } from "vitest/config";

// Only the benchmark runner (tools/benches) uses this configuration; the tests never run it.
export default defineConfig({
  test: { environment: "node", include: ["bench/**/*-bench.ts"], root: "." },
});
