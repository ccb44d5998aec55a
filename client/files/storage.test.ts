import { describe, expect, it } from "vitest";
import { canDeleteAll, usageMeter, usageText, type StorageUsage } from "./storage";

const usage = (usedBytes: number, quotaBytes: number, files = 1, deleteAllEnabled = true): StorageUsage => ({ usedBytes, quotaBytes, files, deleteAllEnabled });

describe("storage meter", () => {
  it.each([
    [usage(0, 0), 0, false],
    [usage(500, 0), 0, false],
    [usage(900, 1000), 0.9, false],
    [usage(901, 1000), 0.901, true],
    [usage(3000, 1000), 1, true],
  ])("%j fills %d (full: %s)", (u, share, full) => {
    expect(usageMeter(u)).toEqual({ share, full });
  });

  it("shows used of quota as size texts", () => {
    expect(usageText(usage(1536, 2 * 1024 ** 3))).toBe("2 KB of 2.0 GB");
  });

  it.each([
    [usage(1, 10, 1, true), true],
    [usage(0, 10, 0, true), false],
    [usage(1, 10, 3, false), false],
  ])("offers delete all for %j: %s", (u, offered) => {
    expect(canDeleteAll(u)).toBe(offered);
  });
});
