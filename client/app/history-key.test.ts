import { expect, test } from "vitest";
import { WrongPasswordLeft } from "../account/errors";
import { ApiError } from "../platform/api/errors";
import { connectionFailed } from "./account-texts";
import { passwordFailureNotice } from "./history-key";

const tooMany = (retryAfter: string | null) =>
  new ApiError(429, { error: { code: "too_many_tries", message: "Too many tries." } }, new Headers(retryAfter ? { "Retry-After": retryAfter } : {}));

test.each([
  { what: "2 tries left", failure: new WrongPasswordLeft(2), notice: { text: "Wrong password. {n} tries left.", values: { n: 2 } } },
  { what: "1 try left", failure: new WrongPasswordLeft(1), notice: { text: "Wrong password. 1 try left." } },
  { what: "no try left", failure: new WrongPasswordLeft(0), notice: { text: "Wrong password. Try again in 15 minutes." } },
  { what: "a 429 asking for 61 s", failure: tooMany("61"), notice: { text: "Too many tries. Try again in {n} min.", values: { n: 2 } } },
  { what: "a 429 asking for 20 s", failure: tooMany("20"), notice: { text: "Too many tries. Try again in {n} min.", values: { n: 1 } } },
  { what: "a 429 without Retry-After", failure: tooMany(null), notice: { text: "Too many tries. Try again in {n} min.", values: { n: 15 } } },
  { what: "a seal that does not open", failure: new DOMException("", "OperationError"), notice: { text: connectionFailed } },
])("a failed password unlock with $what", ({ failure, notice }) => {
  expect(passwordFailureNotice(failure)).toEqual(notice);
});
