import type { IncomingHttpHeaders } from "node:http";
import { ServiceError } from "./errors.ts";
import type { Caller } from "../security/sessions.ts";

export interface Request {
  method: string;
  path: string;
  params: Record<string, string>;
  query: URLSearchParams;
  headers: IncomingHttpHeaders;
  body: Buffer;
  remoteAddress: string;
}

export interface Reply {
  status: number;
  json?: unknown;
  bytes?: Buffer;
  headers?: Record<string, string>;
}

/** Who may call a route: anyone, a signed-in caller, or a test on this machine. */
export type Access = "public" | "caller" | "dev";

export interface Route {
  method: string;
  pattern: string;
  access: Access;
  /** Largest accepted body in bytes. */
  maxBody: number;
  /** Counts against the caller's file uploads in flight while its body arrives. */
  upload?: true;
  handle(req: Request, caller: Caller | undefined): Reply | Promise<Reply>;
}

const JSON_BODY_LIMIT = 1 << 20;

export const ok = (json?: unknown): Reply => (json === undefined ? { status: 204 } : { status: 200, json });

export function open(method: string, pattern: string, handle: (req: Request) => Reply | Promise<Reply>, maxBody = JSON_BODY_LIMIT): Route {
  return { method, pattern, access: "public", maxBody, handle: (req) => handle(req) };
}

export function signedIn(
  method: string,
  pattern: string,
  handle: (req: Request, caller: Caller) => Reply | Promise<Reply>,
  maxBody = JSON_BODY_LIMIT,
): Route {
  return {
    method,
    pattern,
    access: "caller",
    maxBody,
    handle: (req, caller) => {
      if (!caller) throw new ServiceError(500, "internal", "Route ran without a caller.");
      return handle(req, caller);
    },
  };
}

export function devOnly(method: string, pattern: string, handle: (req: Request) => Reply | Promise<Reply>, maxBody = 64 << 20): Route {
  return { method, pattern, access: "dev", maxBody, handle: (req) => handle(req) };
}

interface Compiled {
  route: Route;
  regex: RegExp;
  names: string[];
}

/** Matches "/v1/chats/{chatId}" style patterns; a placeholder never spans a slash. */
export class Router {
  private readonly compiled: Compiled[];

  constructor(routes: Route[]) {
    this.compiled = routes.map((route) => {
      const names: string[] = [];
      const source = route.pattern
        .split("/")
        .map((part) => {
          const m = /^\{(\w+)\}$/.exec(part);
          if (!m) return part.replace(/[.*+?^$()|[\]\\]/g, "\\$&");
          names.push(m[1]!);
          return "([^/]+)";
        })
        .join("/");
      return { route, regex: new RegExp(`^${source}$`), names };
    });
  }

  /** The route for a method and path, or the reason there is none. */
  match(method: string, path: string): { route: Route; params: Record<string, string> } {
    let pathKnown = false;
    for (const c of this.compiled) {
      const m = c.regex.exec(path);
      if (!m) continue;
      pathKnown = true;
      if (c.route.method !== method) continue;
      const params: Record<string, string> = {};
      try {
        c.names.forEach((name, i) => {
          params[name] = decodeURIComponent(m[i + 1]!);
        });
      } catch {
        throw new ServiceError(400, "bad_path", `The path ${path} is not percent-encoded correctly.`);
      }
      return { route: c.route, params };
    }
    if (pathKnown) throw new ServiceError(405, "method_not_allowed", `${method} is not allowed on ${path}.`);
    throw new ServiceError(404, "not_found", `Nothing is served at ${path}.`);
  }
}
