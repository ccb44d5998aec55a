import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";
import { checkClientTexts } from "../tools/texts/client";

// Every text the screens translate must be in every catalogue, with its placeholders and plural
// forms intact, and no catalogue may keep texts the screens no longer use. `npm run texts` lists
// the same problems.
it("has every catalogue in step with the texts of the source", () => {
  const report = checkClientTexts(fileURLToPath(new URL("..", import.meta.url)));
  expect(report.problems).toEqual([]);
});
