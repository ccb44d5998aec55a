import { badRequest } from "./errors.ts";

/**
 * The path and query of a request target. Only the origin form ("/path?query") is served; a
 * target starting "//" reads as another host to URL parsers, so it is refused as well.
 */
export function parseTarget(target: string | undefined): { path: string; query: URLSearchParams } {
  if (!target || !/^\/(?!\/)/.test(target)) throw badRequest("bad_target", "The request target must be a path starting with a single /.");
  const mark = target.indexOf("?");
  if (mark < 0) return { path: target, query: new URLSearchParams() };
  return { path: target.slice(0, mark), query: new URLSearchParams(target.slice(mark + 1)) };
}
