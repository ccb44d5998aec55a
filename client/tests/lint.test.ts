import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

const eslint = new ESLint({ cwd: new URL("..", import.meta.url).pathname });

const problemsIn = async (code: string, filePath: string) =>
  (await eslint.lintText(code, { filePath }))[0]!.messages.map((message) => `${message.ruleId}: ${message.message}`);

// The product runs on Chromium 102; the tests run on a far newer one, so an API the product lacks
// would pass them. The compat lint (eslint-plugin-compat against Chrome 102) is what catches it;
// the layer lint keeps the import direction ui → app → account/messaging/files → platform → core.
it("finds nothing in the client", { timeout: 60_000 }, async () => {
  const results = await eslint.lintFiles(["."]);
  const problems = results.flatMap((result) => result.messages.map((message) => `${result.filePath}:${message.line}: ${message.message}`));
  expect(problems).toEqual([]);
});

describe("the lint catches", () => {
  it("an API that Chromium 102 lacks in shipped code, not in tests", async () => {
    const code = "export const sorted = [3, 1].toSorted();";
    expect(await problemsIn(code, "messaging/sorted.ts")).toEqual(["compat/compat: Array.toSorted() is not supported in Chrome 102"]);
    expect(await problemsIn(code, "messaging/sorted.test.ts")).toEqual([]);
  });

  it.each([
    ["ui/pages/x.tsx", 'import { t } from "../i18n";', null],
    ["ui/pages/x.tsx", 'import { chatsApp } from "../../app";', null],
    ["ui/pages/x.tsx", 'import { createMessaging } from "../../messaging/engine";', "ui/ must not import messaging/"],
    ["ui/shell.tsx", 'import { brand } from "../platform/brand";', "ui/ must not import platform/"],
    ["ui/pages/x.tsx", 'export { kinds } from "../../files/kinds";', "ui/ must not import files/"],
    ["ui/pages/x.tsx", 'import { Device } from "@nalvek/core-loader";', "ui/ must not import the device core"],
    ["ui/pages/x.tsx", 'const core = () => import("@nalvek/core-loader/core");', "ui/ must not import the device core"],
    ["app/x.ts", 'import { Screen } from "../ui/shell";', "app/ must not import ui/"],
    ["app/x.ts", 'import { loadDeviceCore } from "@nalvek/core-loader";', "app/ must not import the device core"],
    ["app/x.ts", 'import { startPlatform } from "../platform/start";', null],
    ["messaging/x.ts", 'import type { ChatsApp } from "../app";', "messaging/ must not import app/"],
    ["files/x.test.ts", 'import { chatsApp } from "../app";', "files/ must not import app/"],
    ["platform/x.ts", 'export * from "../messaging/types";', "platform/ must not import messaging/"],
    ["dev-pages/x/page.ts", 'import { startPlatform } from "../../platform/start";', null],
  ])("%s: %s", async (file, code, expected) => {
    const problems = await problemsIn(code, file);
    expect(problems).toEqual(expected === null ? [] : [expect.stringContaining(`layers/direction: ${expected}`)]);
  });
});
