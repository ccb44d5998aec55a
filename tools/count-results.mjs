// Sums JUnit XML reports: every <testcase> counts once; one with <failure> or <error> fails.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2];
let passed = 0;
let failed = 0;
for (const file of readdirSync(dir).filter((f) => f.endsWith(".xml")).sort()) {
  const xml = readFileSync(join(dir, file), "utf8");
  let p = 0;
  let f = 0;
  const cases = xml.match(/<testcase\b[^>]*?(\/>|>[\s\S]*?<\/testcase>)/g) ?? [];
  for (const c of cases) {
    if (c.endsWith("/>")) { if (/\bstatus="(notrun|disabled)"/.test(c) || /<skipped/.test(c)) continue; p++; continue; }
    if (/<(failure|error)\b/.test(c)) f++;
    else if (/<skipped\b/.test(c)) continue;
    else p++;
  }
  console.log(`${file.replace(/\.xml$/, "")}: ${p} passed, ${f} failed`);
  passed += p;
  failed += f;
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
