// What the window manager does to the host's window, sent to the X window by its title: the
// close request of the title bar's button, and the keyboard focus a click on the window gives.
import { execFile } from "node:child_process";
import { mkdir, rename } from "node:fs/promises";
import { resolve } from "node:path";
import { promisify } from "node:util";
import { repoRoot } from "./host.ts";
import type { Session } from "./session.ts";

const run = promisify(execFile);
const helper = resolve(repoRoot, "build/e2e/x-window");
let built: Promise<unknown> | null = null;

async function windowManager(session: Session, action: "close" | "focus", title: string): Promise<void> {
  // Built under a name of this process's own and renamed into place: test processes running side by
  // side would otherwise execute a file another one is still writing (ETXTBSY).
  const part = `${helper}.${process.pid}`;
  built ??= mkdir(resolve(helper, ".."), { recursive: true })
    .then(() => run("cc", ["-O2", "-o", part, resolve(repoRoot, "tests/e2e/tools/x-window.c"), "-lX11"]))
    .then(() => rename(part, helper));
  await built;
  await run(helper, [action, title], { env: session.env });
}

/** Asks the window with this title to close, as its close button does. */
export const closeWindow = (session: Session, title = "Nalvek") => windowManager(session, "close", title);

/** Raises the window with this title and gives it the keyboard focus (Xvfb has no window manager to do it). */
export const focusWindow = (session: Session, title = "Nalvek") => windowManager(session, "focus", title);
