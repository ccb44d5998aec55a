import { resolve } from "node:path";
import { defineConfig } from "vite";
// Imported by path: the config is bundled, and Node cannot load the package's TypeScript itself.
import { deviceCoreModule } from "../core/loader/vite-plugin.ts";

const here = import.meta.dirname;

// Development pages for the end-to-end tests; a development build of the host serves them under
// /_client/. They are never embedded in a release build.
export default defineConfig({
  root: resolve(here, "dev-pages"),
  base: "/_client/",
  publicDir: false,
  plugins: [deviceCoreModule()],
  // The chat screens' benchmark draws the real screens.
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  // The browser tests import "vitest"; inside the host they get a small stand-in of their own.
  resolve: { alias: [{ find: /^vitest$/, replacement: resolve(here, "dev-pages/browser-suite/vitest-shim.ts") }] },
  build: {
    outDir: resolve(here, "dist-dev"),
    emptyOutDir: true,
    target: "chrome102",
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: {
        platformCheck: resolve(here, "dev-pages/platform-check/index.html"),
        browserSuite: resolve(here, "dev-pages/browser-suite/index.html"),
        benches: resolve(here, "dev-pages/benches/index.html"),
        chatsBench: resolve(here, "dev-pages/chats-bench/index.html"),
      },
    },
  },
});
