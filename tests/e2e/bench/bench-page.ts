// The client's benchmark page (client/dev-pages/benches) in the real host, one benchmark at a time.
import type { Page } from "puppeteer-core";
import { appOrigin, waitFor } from "../lib/host.ts";

export interface Timing {
  medianMs: number;
  minMs: number;
  runs: number;
}

/** Loads the named benchmark; the page then offers it as `window.bench`. */
export async function openBench(page: Page, name: string): Promise<void> {
  await page.goto(`${appOrigin}/_client/benches/?run=${name}`);
  await waitFor(() => page.evaluate(() => typeof (window as any).bench === "object"), "the benchmark page");
}
