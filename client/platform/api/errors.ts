import { pageEvents } from "../events";
import { msg } from "../text";

const defaultErrorMessage = msg("Something went wrong. Please try again.");

function errorMember(body: unknown): Record<string, unknown> | null {
  if (typeof body !== "object" || body === null) return null;
  const error = (body as Record<string, unknown>)["error"];
  return typeof error === "object" && error !== null ? (error as Record<string, unknown>) : null;
}

function parseRetryAfter(value: string | null): number | undefined {
  if (value === null || value.trim() === "") return undefined;
  const seconds = Number(value);
  return Number.isFinite(seconds) && seconds > 0 ? seconds : undefined;
}

/** An error answer of the service. */
export class ApiError extends Error {
  override name = "ApiError";
  readonly status: number;
  readonly code: string;
  readonly retryAfter?: number;
  readonly remaining?: number;

  constructor(status: number, body: unknown, headers?: Headers) {
    const error = errorMember(body);
    const message = error?.["message"];
    super(typeof message === "string" ? message : defaultErrorMessage);
    this.status = status;
    const code = error?.["code"];
    this.code = typeof code === "string" ? code : "unexpected";
    const retryAfter = parseRetryAfter(headers?.get("Retry-After") ?? null);
    if (retryAfter !== undefined) this.retryAfter = retryAfter;
    const remaining = error?.["remaining"];
    if (typeof remaining === "number") this.remaining = remaining;
  }
}

/** The session is gone; constructing one tells the page through "cv-signed-out". */
export class SignedOut extends Error {
  override name = "SignedOut";
  readonly reason: string;

  constructor(reason = "ended") {
    super("signed out");
    this.reason = reason;
    pageEvents.dispatchEvent(new CustomEvent("cv-signed-out", { detail: reason }));
  }
}

/** No complete answer within the time limit. */
export class TimeoutError extends Error {
  override name = "TimeoutError";
  constructor() {
    super(msg("No answer."));
  }
}

export function isApiError(error: unknown, status?: number): error is ApiError {
  return error instanceof ApiError && (status === undefined || error.status === status);
}
