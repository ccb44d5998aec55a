// Starts the development service for the browser benchmark and hands its origin to the page.
import type { TestProject } from "vitest/node";
import { startDevService } from "../../platform/testing/dev-service";

declare module "vitest" {
  export interface ProvidedContext {
    serviceOrigin: string;
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const service = await startDevService();
  project.provide("serviceOrigin", service.origin);
  return () => service.stop();
}
