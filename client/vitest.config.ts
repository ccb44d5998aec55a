import { defineConfig } from "vitest/config";
import { deviceCoreModule } from "../core/loader/vite-plugin.ts";
import { debianChromium } from "./vitest.chromium.ts";

export default defineConfig({
  // Serves the real device core module to browser tests under its pinned path.
  plugins: [deviceCoreModule()],
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  // Bundled up front: found one at a time, Preact would be bundled again mid-run, and a page that
  // has loaded the first copy would then mix two copies of its hooks state.
  optimizeDeps: { include: ["preact", "preact/hooks", "preact/jsx-runtime", "@preact/signals", "qr", "qr/decode.js"] },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          environment: "node",
          include: ["**/*.test.ts"],
          exclude: ["**/*.browser.test.ts", "**/*.service.test.ts", "node_modules/**", "dist/**"],
        },
      },
      {
        extends: true,
        test: {
          name: "service",
          environment: "node",
          include: ["**/*.service.test.ts"],
          testTimeout: 60_000,
        },
      },
      {
        extends: true,
        test: {
          name: "browser",
          include: ["**/*.browser.test.ts"],
          // A fake microphone (a beep) that every page may use without asking, for the voice recorder.
          browser: debianChromium(["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"]),
        },
      },
    ],
  },
});
