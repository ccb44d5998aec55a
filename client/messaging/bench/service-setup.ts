// Starts the development service for the browser benchmark and hands its origin (and the state
// sizes to measure) to the page.
import type { TestProject } from "vitest/node";
import { startDevService } from "../../platform/testing/dev-service";

declare module "vitest" {
  export interface ProvidedContext {
    serviceOrigin: string;
    /** BENCH_GROUPS: the state sizes to measure, comma-separated. */
    benchGroups: string;
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const service = await startDevService();
  project.provide("serviceOrigin", service.origin);
  project.provide("benchGroups", process.env["BENCH_GROUPS"] ?? "1,100,1000,5000");
  return () => service.stop();
}
