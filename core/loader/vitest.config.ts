import { defineConfig } from "vitest/config";

// The tests run against the real module of the wasm32 build (NALVEK_CORE_WASM overrides its path).
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/**/*.test.ts"],
    // The finalizer test forces collections.
    execArgv: ["--expose-gc"],
  },
});
