import { defineConfig } from "vitest/config";

// Each file starts its own desktop session and host; they run one after another so the two
// cores of CI are not shared by several web engines.
export default defineConfig({
  test: {
    include: ["**/*.test.ts"],
    fileParallelism: false,
    testTimeout: 60000,
    hookTimeout: 90000,
  },
});
