// Lists what each catalogue lacks or has too much of: `npm run -w client texts`.
// Exits with 1 when anything is wrong, so a catalogue cannot fall behind the screens unnoticed.

import { fileURLToPath } from "node:url";
import { checkClientTexts } from "./client";

const report = checkClientTexts(fileURLToPath(new URL("../..", import.meta.url)));
for (const problem of report.problems) console.log(problem);
console.log(
  report.problems.length === 0
    ? `texts: ${report.keys} keys, every catalogue complete`
    : `texts: ${report.keys} keys, ${report.problems.length} problems`,
);
process.exitCode = report.problems.length === 0 ? 0 : 1;
