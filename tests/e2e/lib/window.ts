// The window as the desktop sees it: a close request from the window manager (the user's click
// on the title bar's close button), sent to the X window by its title.
import { execFile } from "node:child_process";
import { mkdir } from "node:fs/promises";
import { resolve } from "node:path";
import { promisify } from "node:util";
import { repoRoot } from "./host.ts";
import type { Session } from "./session.ts";

const run = promisify(execFile);
const helper = resolve(repoRoot, "build/e2e/x-close-window");
let built: Promise<unknown> | null = null;

/** Asks the window with this title to close, as a window manager would. */
export async function closeWindow(session: Session, title = "Nalvek"): Promise<void> {
  built ??= mkdir(resolve(helper, ".."), { recursive: true }).then(() =>
    run("cc", ["-O2", "-o", helper, resolve(repoRoot, "tests/e2e/tools/x-close-window.c"), "-lX11"]),
  );
  await built;
  await run(helper, [title], { env: session.env });
}
