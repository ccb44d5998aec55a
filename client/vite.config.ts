import { resolve } from "node:path";
// Imported by path: the config is bundled, and Node cannot load the package's TypeScript itself.
import { deviceCoreModule } from "../core/loader/vite-plugin.ts";
import { defineConfig } from "vite";
import { appearanceBootstrap } from "./ui/bootstrap/plugin.ts";

const here = import.meta.dirname;

// Every route is its own static document; the host serves them from its embedded table.
const pages = {
  index: "index.html",
  chats: "chats/index.html",
  qr: "qr/index.html",
  notFound: "404.html",
  notFoundDir: "404/index.html",
};

export default defineConfig({
  root: here,
  base: "/",
  publicDir: false,
  plugins: [appearanceBootstrap(), deviceCoreModule()],
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  build: {
    outDir: resolve(here, "dist"),
    emptyOutDir: true,
    target: "chrome102",
    // The page's content security policy admits no data: URLs.
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: Object.fromEntries(Object.entries(pages).map(([name, file]) => [name, resolve(here, file)])),
    },
  },
});
