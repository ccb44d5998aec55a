import { ESLint } from "eslint";
import { expect, it } from "vitest";

// The product runs on Chromium 102; the tests run on a far newer one, so an API the product lacks
// would pass them. This lint (eslint-plugin-compat against Chrome 102) is what catches it.
it("uses no browser API that Chromium 102 lacks", { timeout: 60_000 }, async () => {
  const eslint = new ESLint({ cwd: new URL("..", import.meta.url).pathname });
  const results = await eslint.lintFiles(["."]);
  const problems = results.flatMap((result) =>
    result.messages.map((message) => `${result.filePath}:${message.line}: ${message.message}`),
  );
  expect(problems).toEqual([]);
});
