import { defineConfig } from "vitest/config";
import { deviceCoreModule } from "../../core/loader/vite-plugin.ts";

// Each file starts its own desktop session and host; they run one after another so the two
// cores of CI are not shared by several web engines.
export default defineConfig({
  // Tests that run another person's chats application in Node import the client's platform, which
  // pins the device core module through this plugin's virtual module.
  plugins: [deviceCoreModule()],
  test: {
    include: ["**/*.test.ts"],
    fileParallelism: false,
    testTimeout: 60000,
    hookTimeout: 90000,
  },
});
