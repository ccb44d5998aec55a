// Runs the inbox benchmark inside Debian's Chromium (real IndexedDB, Web Locks, WebCrypto and the
// device core module), against a development service started here. The page reaches the service
// directly, so certificate checks and CORS are switched off for this throw-away browser only.
import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import { deviceCoreModule } from "../../../core/loader/vite-plugin.ts";
import { debianChromium } from "../../vitest.chromium.ts";

export default defineConfig({
  root: resolve(import.meta.dirname, "../.."),
  plugins: [deviceCoreModule()],
  test: {
    include: ["messaging/bench/*.bench.browser.ts"],
    globalSetup: ["messaging/bench/service-setup.ts"],
    testTimeout: 600_000,
    browser: debianChromium(["--ignore-certificate-errors", "--disable-web-security"]),
  },
});
