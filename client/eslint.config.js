import compat from "eslint-plugin-compat";
import tseslint from "typescript-eslint";

const compatConfig = compat.configs["flat/recommended"];

// The product runs on the host's Chromium 102 (Qt 6.4 WebEngine); tests run in a far newer
// Chromium, so this lint is what keeps APIs the product lacks out of the shipped code.
export default [
  { ignores: ["dist/**", "**/*.test.ts", "**/*.test.tsx", "tests/**", "*.config.ts", "*.config.js"] },
  {
    ...compatConfig,
    files: ["**/*.ts", "**/*.tsx"],
    languageOptions: {
      ...compatConfig.languageOptions,
      parser: tseslint.parser,
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
  },
];
