import { dirname, relative, resolve } from "node:path";
import compat from "eslint-plugin-compat";
import tseslint from "typescript-eslint";

const compatConfig = compat.configs["flat/recommended"];
const client = import.meta.dirname;

// Data flows one way: screens → application layer → engine, files, account → platform → device core.
// Each layer names what it may import; folders outside the layers (tests of the whole client,
// development pages, benchmarks, configuration) are not checked.
const mayImport = {
  ui: ["ui", "app"],
  app: ["app", "account", "messaging", "files", "platform"],
  account: ["account", "messaging", "files", "platform", "core"],
  messaging: ["account", "messaging", "files", "platform", "core"],
  files: ["account", "messaging", "files", "platform", "core"],
  platform: ["platform", "core"],
};
const layerPackages = { "@nalvek/core-loader": "core" };

function layerOfPath(path) {
  const top = relative(client, path).split(/[\\/]/)[0];
  return Object.hasOwn(mayImport, top) ? top : null;
}

function layerOfImport(source, fromFile) {
  if (source.startsWith(".")) return layerOfPath(resolve(dirname(fromFile), source));
  const name = Object.keys(layerPackages).find((pkg) => source === pkg || source.startsWith(`${pkg}/`));
  return name ? layerPackages[name] : null;
}

const layers = {
  rules: {
    direction: {
      meta: { type: "problem", schema: [], messages: { upward: "{{from}}/ must not import {{to}} ({{source}})" } },
      create(context) {
        const from = layerOfPath(context.filename);
        if (!from) return {};
        const check = (node) => {
          const source = node.source?.value;
          if (typeof source !== "string") return;
          const to = layerOfImport(source, context.filename);
          if (to && !mayImport[from].includes(to)) {
            context.report({ node, messageId: "upward", data: { from, to: to === "core" ? "the device core" : `${to}/`, source } });
          }
        };
        return { ImportDeclaration: check, ExportNamedDeclaration: check, ExportAllDeclaration: check, ImportExpression: check };
      },
    },
  },
};

const typescript = { parser: tseslint.parser, parserOptions: { ecmaFeatures: { jsx: true } } };

export default [
  { ignores: ["dist/**", "dist-dev/**", "node_modules/**", "*.config.ts", "*.config.js", "vitest.chromium.ts"] },
  // The product runs on the host's Chromium 102 (Qt 6.4 WebEngine); tests run in a far newer
  // Chromium, so this lint is what keeps APIs the product lacks out of the shipped code.
  {
    ...compatConfig,
    files: ["**/*.ts", "**/*.tsx"],
    ignores: ["**/*.test.ts", "**/*.test.tsx", "tests/**", "tools/**"],
    languageOptions: { ...compatConfig.languageOptions, ...typescript },
  },
  {
    files: ["**/*.ts", "**/*.tsx", "**/*.js"],
    languageOptions: typescript,
    plugins: { layers },
    rules: { "layers/direction": "error" },
  },
];
