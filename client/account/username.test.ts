import { expect, test } from "vitest";
import { cleanUsername, usernameHint } from "./username";

const cases = [
  { typed: "", sent: "", hint: "empty" },
  { typed: "   ", sent: "", hint: "empty" },
  { typed: " @ab_1 ", sent: "ab_1", hint: "valid" },
  { typed: "ab", sent: "ab", hint: "invalid" },
  { typed: "abc", sent: "abc", hint: "valid" },
  { typed: "a".repeat(32), sent: "a".repeat(32), hint: "valid" },
  { typed: "a".repeat(33), sent: "a".repeat(33), hint: "invalid" },
  { typed: "@", sent: "", hint: "invalid" },
  { typed: "@@abc", sent: "@abc", hint: "invalid" },
  { typed: "ab c", sent: "ab c", hint: "invalid" },
  { typed: "Über", sent: "Über", hint: "invalid" },
];

test.each(cases)("$typed.length characters typed as '$typed' send '$sent' ($hint)", ({ typed, sent, hint }) => {
  expect(cleanUsername(typed)).toBe(sent);
  expect(usernameHint(typed)).toBe(hint);
});
