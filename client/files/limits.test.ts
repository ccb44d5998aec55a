import { describe, expect, it, vi } from "vitest";
import { createPremiumLimits } from "./limits";

describe("premium limits", () => {
  it("shares one answer for 60 seconds and asks again after", async () => {
    let now = 0;
    const fetch = vi.fn(async () => ({ values: { max_file_bytes: 1000 } }));
    const limits = createPremiumLimits(fetch, () => now);
    expect(await Promise.all([limits.maxFileBytes(), limits.maxFileBytes()])).toEqual([1000, 1000]);
    now = 59_999;
    await limits.maxFileBytes();
    expect(fetch).toHaveBeenCalledTimes(1);
    now = 60_000;
    await limits.maxFileBytes();
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it("does not cache a failure and falls back to the default meanwhile", async () => {
    const fetch = vi.fn().mockRejectedValueOnce(new Error("offline")).mockResolvedValue({ values: { max_file_bytes: 5 } });
    const limits = createPremiumLimits(fetch);
    expect(await limits.maxFileBytes()).toBe(268_435_456);
    expect(await limits.maxFileBytes()).toBe(5);
  });

  it.each([
    [{ values: { max_file_bytes: 10 * 1024 ** 3 } }, 4 * 1024 ** 3],
    [{ values: { max_file_bytes: "lots" } }, 268_435_456],
    [{}, 268_435_456],
    [null, 268_435_456],
  ])("reads %j as %d", async (answer, expected) => {
    expect(await createPremiumLimits(async () => answer).maxFileBytes()).toBe(expected);
  });
});
