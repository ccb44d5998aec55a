import { z } from "zod";
import { badRequest } from "./errors.ts";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const BASE64URL = /^[A-Za-z0-9_-]*$/;

/** A lower-case UUID as every id of this service is written. */
export const uuid = () => z.string().regex(UUID, "must be a lower-case UUID");

export function isUuid(text: string): boolean {
  return UUID.test(text);
}

/** Unpadded base64url text, decoded to bytes; `max` bounds the decoded length. */
export const bytes = (max: number, min = 1) =>
  z
    .string()
    .max(Math.ceil((max * 4) / 3) + 4)
    .regex(BASE64URL, "must be base64url without padding")
    .refine((s) => s.length % 4 !== 1, "must be base64url without padding")
    .transform((s) => Buffer.from(s, "base64url"))
    .refine((b) => b.length >= min && b.length <= max, `must hold ${min} to ${max} bytes`);

export function encode(b: Uint8Array): string {
  return Buffer.from(b).toString("base64url");
}

/** Parses a JSON body against a schema; every mismatch is a 400 naming the member. */
export function parseBody<S extends z.ZodType>(schema: S, raw: Buffer): z.output<S> {
  let value: unknown;
  if (raw.length === 0) value = {};
  else {
    try {
      value = JSON.parse(raw.toString("utf8"));
    } catch {
      throw badRequest("bad_json", "The request body is not valid JSON.");
    }
  }
  return check(schema, value, "invalid_body");
}

export function check<S extends z.ZodType>(schema: S, value: unknown, code: string): z.output<S> {
  const result = schema.safeParse(value);
  if (result.success) return result.data;
  const issue = result.error.issues[0];
  const where = issue && issue.path.length > 0 ? issue.path.join(".") : "body";
  throw badRequest(code, `${where}: ${issue?.message ?? "invalid"}`);
}
