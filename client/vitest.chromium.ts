// Debian's Chromium under Playwright, for the browser tests and the browser benchmark; never a
// downloaded browser. As root Chromium only starts without its sandbox.
import { playwright } from "@vitest/browser-playwright";

const asRoot = typeof process.getuid === "function" && process.getuid() === 0;

export function debianChromium(extraArgs: string[] = []) {
  return {
    enabled: true,
    headless: true,
    provider: playwright({
      launchOptions: {
        executablePath: process.env["CHROMIUM_PATH"] ?? "/usr/bin/chromium",
        args: [...extraArgs, ...(asRoot ? ["--no-sandbox"] : [])],
      },
    }),
    instances: [{ browser: "chromium" as const }],
  };
}
