import { readFileSync } from "node:fs";
import type { Plugin } from "vite";

/**
 * Puts the pre-paint script (Trusted Types policy, appearance attributes, a signed-in device's way
 * from the sign-in page to its chats) first in every page's head, byte-identical everywhere, so the
 * host's policy admits it by one hash. It is the only inline script of the client.
 */
export function appearanceBootstrap(): Plugin {
  const source = readFileSync(new URL("./appearance.js", import.meta.url), "utf8").trim();
  return {
    name: "nalvek-appearance-bootstrap",
    transformIndexHtml: () => [{ tag: "script", children: source, injectTo: "head-prepend" }],
  };
}
