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
export const faultRule = z.object({
  path: z.string().min(1).max(200).refine(isRegex, "must be a regular expression"),
  share: z.number().min(0).max(1).default(1),
  status: z.number().int().min(500).max(599).optional(),
  drop: z.boolean().optional(),
  latencyMs: z.number().int().min(0).max(60_000).optional(),
});
export type FaultRule = z.output<typeof faultRule>;

export type FaultOutcome = { latencyMs: number; fail: { status: number } | "drop" | null };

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
      latencyMs += rule.latencyMs ?? 0;
      if (fail === null && (rule.status !== undefined || rule.drop) && Math.random() < rule.share) {
        fail = rule.drop ? "drop" : { status: rule.status ?? 503 };
      }
    }
    return { latencyMs, fail };
  }

  /**
   * Applies the rules to one request on `socket`: waits their latency, then throws the injected
   * failure, or drops the connection and answers false.
   */
  async apply(path: string, socket: Duplex): Promise<boolean> {
    const { latencyMs, fail } = this.decide(path);
    if (latencyMs > 0) await sleep(latencyMs);
    if (fail === "drop") {
      socket.destroy();
      return false;
    }
    if (fail) throw new ServiceError(fail.status, "injected_fault", "The service failed on purpose.");
    return true;
  }
}
