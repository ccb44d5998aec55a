// Runs the inbox benchmark inside Debian's Chromium (real IndexedDB, Web Locks, WebCrypto and the
// device core module), against a development service started here. The page reaches the service
// directly, so certificate checks and CORS are switched off for this throw-away browser only.
import { resolve } from "node:path";
import { playwright } from "@vitest/browser-playwright";
import { defineConfig } from "vitest/config";
import { deviceCoreModule } from "../../../core/loader/vite-plugin.ts";

const asRoot = typeof process.getuid === "function" && process.getuid() === 0;

export default defineConfig({
  root: resolve(import.meta.dirname, "../.."),
  plugins: [deviceCoreModule()],
  test: {
    include: ["messaging/bench/*.bench.browser.ts"],
    globalSetup: ["messaging/bench/service-setup.ts"],
    testTimeout: 600_000,
    browser: {
      enabled: true,
      headless: true,
      provider: playwright({
        launchOptions: {
          executablePath: process.env["CHROMIUM_PATH"] ?? "/usr/bin/chromium",
          args: ["--ignore-certificate-errors", "--disable-web-security", ...(asRoot ? ["--no-sandbox"] : [])],
        },
      }),
      instances: [{ browser: "chromium" }],
    },
  },
});
