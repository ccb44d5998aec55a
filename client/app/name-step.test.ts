import { describe, expect, test } from "vitest";
import type { NameStepSetting } from "./name-step";
import { nameStep, needsName } from "./name-step";

/** An own profile in memory that records what the step asked of it. */
function profileDouble(options: { first?: string; readFails?: boolean; saveFails?: Error } = {}) {
  const calls: string[] = [];
  let shared = 0;
  let done = 0;
  const setting: NameStepSetting = {
    userId: "user-1",
    profile: {
      readOwnProfile: async () => {
        if (options.readFails) throw new Error("no history key on this device");
        return { first: options.first ?? "", last: "", bio: null, photo: null, keys: {} } as never;
      },
      setName: async (_user, first, last) => {
        if (options.saveFails) throw options.saveFails;
        calls.push(`name ${first}|${last}`);
        return "key";
      },
      addPhoto: async (_user, image) => {
        calls.push(`photo ${image.size}`);
        return { id: "p", key: "k" };
      },
    },
    receipts: { shareProfileEverywhere: async () => void shared++ },
    done: () => void done++,
  };
  return { setting, calls, shared: () => shared, done: () => done };
}

describe("the name step", () => {
  test.each([
    { what: "a profile without a name", options: {}, due: true },
    { what: "a named profile", options: { first: "Ada" }, due: false },
    { what: "a profile that cannot be read", options: { readFails: true }, due: false },
  ])("is due for $what: $due", async ({ options, due }) => {
    expect(await needsName(profileDouble(options).setting)).toBe(due);
  });

  test("an empty first name is refused before anything is saved", async () => {
    const double = profileDouble();
    const step = nameStep(double.setting);
    await step.submit("   ", "Lovelace");
    expect(step.error.value).toBe("Enter your first name.");
    expect(double.calls).toEqual([]);
  });

  test("saves the name, then the picked photo, shares the profile and opens the chats", async () => {
    const double = profileDouble();
    const step = nameStep(double.setting);
    step.pickPhoto(new Blob([new Uint8Array(5)], { type: "image/png" }));
    await step.submit("Ada", "");
    expect(double.calls).toEqual(["name Ada|", "photo 5"]);
    expect([double.shared(), double.done(), step.saving.value, step.error.value]).toEqual([1, 1, false, null]);
  });

  test.each([
    { failure: new Error("Names can be up to 64 characters."), shown: "Names can be up to 64 characters." },
    { failure: new Error(""), shown: "Could not save your name." },
  ])("a failure shows '$shown' and keeps the card", async ({ failure, shown }) => {
    const double = profileDouble({ saveFails: failure });
    const step = nameStep(double.setting);
    await step.submit("Ada", "");
    expect([step.error.value, double.done()]).toEqual([shown, 0]);
  });
});
