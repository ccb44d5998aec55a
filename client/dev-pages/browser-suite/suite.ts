// Runs the platform's browser tests (*.browser.test.ts) on this engine and reports each result;
// the end-to-end tests drive it inside the host, whose engine is older than the one the normal
// browser suite runs on.
import { takeRegistered } from "./vitest-shim";

interface Outcome {
  name: string;
  ok: boolean;
  detail?: string;
}

const files = import.meta.glob("../../platform/**/*.browser.test.ts");

async function run(): Promise<Outcome[]> {
  const outcomes: Outcome[] = [];
  for (const [file, load] of Object.entries(files)) {
    await load();
    for (const test of takeRegistered()) {
      const name = `${file.replace(/^.*platform\//, "")} > ${test.name}`;
      try {
        await test.run();
        outcomes.push({ name, ok: true });
      } catch (error) {
        outcomes.push({ name, ok: false, detail: error instanceof Error ? `${error.name}: ${error.message}` : String(error) });
      }
    }
  }
  const log = document.getElementById("log");
  if (log) log.textContent += "\n" + outcomes.map((o) => `${o.ok ? "ok" : "FAILED"} ${o.name}${o.detail ? `: ${o.detail}` : ""}`).join("\n");
  return outcomes;
}

declare global {
  interface Window {
    browserSuite?: { run: typeof run };
  }
}

window.browserSuite = { run };
