// Layout of the client's TypeScript by Prettier (the repository's .prettierrc.json), for every file
// that changed since the settings arrived. format-base.txt lists each file as it was then, by its
// Git blob id; a file whose content now hashes to another id, or that is not listed, is checked.
// Hashing needs neither the history (shallow CI clones have none) nor a commit to diff against.
// A file that fails: npx prettier --write <file>, from the repository root.
import { createHash } from "node:crypto";
import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { check, resolveConfig } from "prettier";
import { describe, expect, it } from "vitest";

const root = fileURLToPath(new URL("../..", import.meta.url));
const skipped = new Set(["node_modules", "dist", "dist-dev", "__screenshots__"]);

/** The id Git gives the file's content as a blob. */
const blobId = (bytes: Buffer): string => createHash("sha1").update(`blob ${bytes.length}\0`).update(bytes).digest("hex");

function typescriptFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return skipped.has(entry.name) ? [] : typescriptFiles(path);
    return /\.tsx?$/.test(entry.name) ? [relative(root, path)] : [];
  });
}

const base = new Map(
  readFileSync(new URL("format-base.txt", import.meta.url), "utf8")
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => [line.slice(41), line.slice(0, 40)] as const),
);
const changed = typescriptFiles(join(root, "client"))
  .filter((path) => base.get(path) !== blobId(readFileSync(join(root, path))))
  .sort();

describe("Prettier layout", () => {
  it("has a base to compare with", () => {
    expect(base.size).toBeGreaterThan(100);
  });

  it.each(changed)("of %s", async (path) => {
    const file = join(root, path);
    const options = await resolveConfig(file);
    expect(options, "no Prettier settings found").not.toBeNull();
    expect(await check(readFileSync(file, "utf8"), { ...options, filepath: file }), `npx prettier --write ${path}`).toBe(true);
  });
});
