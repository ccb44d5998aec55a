import { describe, expect, test } from "vitest";
import { formatRecoveryKey, newRecoveryKey, readRecoveryKey } from "./recovery-key";

// Written out by hand from the alphabet 0-9 A-Z without I, L, O and U, five bits per character.
const counting = Uint8Array.from({ length: 20 }, (_, i) => i);
const countingKey = "000G-40R4-0M30-E209-185G-R38E-1W81-24GK";

describe("recovery key text", () => {
  test("20 bytes give eight groups of four characters in Crockford's alphabet", () => {
    expect(formatRecoveryKey(counting)).toBe(countingKey);
    expect(formatRecoveryKey(new Uint8Array(20).fill(255))).toBe("ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ");
    expect(newRecoveryKey()).toMatch(/^([0-9A-HJKMNP-TV-Z]{4}-){7}[0-9A-HJKMNP-TV-Z]{4}$/);
    expect(newRecoveryKey()).not.toBe(newRecoveryKey());
  });

  const lenient = [
    { typed: countingKey, as: "as shown" },
    { typed: countingKey.toLowerCase(), as: "in lower case" },
    { typed: countingKey.replace(/-/g, " "), as: "with blanks for dashes" },
    { typed: `  ${countingKey.replace(/-/g, "")}\n`, as: "without dashes, blanks around" },
    { typed: "OOOG-4OR4-OM3O-E2O9-i85G-R38E-lW8l-24GK", as: "with O, I and L for 0 and 1" },
  ];
  test.each(lenient)("a key typed $as reads back to its bytes", ({ typed }) => {
    expect(readRecoveryKey(typed)).toEqual(counting);
  });

  const malformed = [
    { typed: countingKey.slice(0, -1), why: "31 characters" },
    { typed: `${countingKey}0`, why: "33 characters" },
    { typed: countingKey.replace("G", "U"), why: "a U" },
    { typed: countingKey.replace("4", "*"), why: "a character outside the alphabet" },
    { typed: "", why: "nothing" },
  ];
  test.each(malformed)("a key with $why is malformed", ({ typed }) => {
    expect(readRecoveryKey(typed)).toBeNull();
  });
});
