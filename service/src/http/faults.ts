import type { Duplex } from "node:stream";
import { z } from "zod";
import { ServiceError } from "./errors.ts";

function isRegex(source: string): boolean {
  try {
    new RegExp(source);
    return true;
  } catch {
    return false;
  }
}

/** A test-controlled failure for requests whose path matches. */
export const faultRule = z
  .object({
    path: z.string().min(1).max(200).refine(isRegex, "must be a regular expression"),
    share: z.number().min(0).max(1).default(1),
    status: z.number().int().min(500).max(599).optional(),
    drop: z.boolean().optional(),
    /** Runs the request in full, then closes the connection instead of answering. */
    dropAfter: z.boolean().optional(),
    latencyMs: z.number().int().min(0).max(60_000).optional(),
    /** With it, each request waits a time drawn evenly from latencyMs (or 0) to this. */
    latencyMaxMs: z.number().int().min(0).max(60_000).optional(),
  })
  .refine((r) => r.latencyMaxMs === undefined || r.latencyMaxMs >= (r.latencyMs ?? 0), {
    path: ["latencyMaxMs"],
    message: "must not be below latencyMs",
  });
export type FaultRule = z.output<typeof faultRule>;

export type FaultOutcome = { latencyMs: number; fail: { status: number } | "drop" | "dropAfter" | null };

/** What becomes of a request: served, its connection already closed, or run with its answer then lost. */
export type FaultResult = "serve" | "dropped" | "dropAfter";

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

export class Faults {
  private rules: { rule: FaultRule; regex: RegExp }[] = [];

  set(rules: FaultRule[]): void {
    this.rules = rules.map((rule) => ({ rule, regex: new RegExp(rule.path) }));
  }

  list(): FaultRule[] {
    return this.rules.map((r) => r.rule);
  }

  /** Decides what happens to one request: added latency, then perhaps a failure. */
  private decide(path: string): FaultOutcome {
    let latencyMs = 0;
    let fail: FaultOutcome["fail"] = null;
    for (const { rule, regex } of this.rules) {
      if (!regex.test(path)) continue;
      const least = rule.latencyMs ?? 0;
      latencyMs += rule.latencyMaxMs === undefined ? least : least + Math.round(Math.random() * (rule.latencyMaxMs - least));
      if (fail === null && (rule.status !== undefined || rule.drop || rule.dropAfter) && Math.random() < rule.share) {
        fail = rule.drop ? "drop" : rule.dropAfter ? "dropAfter" : { status: rule.status ?? 503 };
      }
    }
    return { latencyMs, fail };
  }

  /**
   * Applies the rules to one request on `socket`: waits their latency, then throws the injected
   * failure, or drops the connection, or tells the caller to drop it after running the request.
   */
  async apply(path: string, socket: Duplex): Promise<FaultResult> {
    const { latencyMs, fail } = this.decide(path);
    if (latencyMs > 0) await sleep(latencyMs);
    if (fail === "drop") {
      socket.destroy();
      return "dropped";
    }
    if (fail === "dropAfter") return "dropAfter";
    if (fail) throw new ServiceError(fail.status, "injected_fault", "The service failed on purpose.");
    return "serve";
  }
}
