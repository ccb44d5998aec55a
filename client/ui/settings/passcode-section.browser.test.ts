import { h } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { page, userEvent } from "vitest/browser";
import type { SettingsApp } from "../../app";
import { createPasscodeSettings } from "../../app/settings-passcode";
import { stagePasscodeSettings } from "../../app/testing/lock-stage";
import "../theme.css";
import { clearShown, show } from "../testing/show";
import { PasscodeSection } from "./passcode-section";

// The passcode section over a vault of the browser's own storage.

let close: (() => void) | null = null;
afterEach(() => {
  clearShown();
  close?.();
});

describe("the passcode section", () => {
  it("refuses short and differing passcodes, sets one, keeps the choices and turns off", async () => {
    const stage = await stagePasscodeSettings("user-settings-lock");
    close = stage.close;
    const { vault } = stage;
    show(h(PasscodeSection, { settings: { passcode: stage.passcode } as unknown as SettingsApp }));
    await expect.element(page.getByText("Off")).toBeVisible();
    expect(page.getByRole("button", { name: "Turn off" }).elements()).toEqual([]);
    await userEvent.click(page.getByRole("button", { name: "Set a passcode" }));
    const save = async (first: string, again: string) => {
      await userEvent.fill(page.getByLabelText("New passcode"), first);
      await userEvent.fill(page.getByLabelText("Type it again"), again);
      await userEvent.click(page.getByRole("button", { name: "Save passcode" }));
    };
    await save("12ab3", "12ab3");
    await expect.element(page.getByRole("alert")).toHaveTextContent("Use at least 4 digits, or 6 or more characters.");
    await save("123456", "123457");
    await expect.element(page.getByRole("alert")).toHaveTextContent("The two passcodes don’t match.");
    await save("123456", "123456");
    await expect.element(page.getByText("On", { exact: true })).toBeVisible();
    expect(page.getByLabelText("New passcode").elements()).toEqual([]);
    expect(vault.hasPasscode()).toBe(true);

    await userEvent.selectOptions(page.getByLabelText("Auto-lock"), "When hidden");
    await expect.poll(() => vault.autoLock()).toBe(0);
    await userEvent.click(page.getByRole("switch", { name: "Erase this device after 10 wrong passcodes" }));
    await expect.poll(() => vault.wipeAfterFailures()).toBe(true);

    await userEvent.click(page.getByRole("button", { name: "Turn off" }));
    await expect.element(page.getByText("Off", { exact: true })).toBeVisible();
    expect([vault.hasPasscode(), vault.autoLock(), vault.wipeAfterFailures()]).toEqual([false, 0, false]);
    await userEvent.click(page.getByRole("button", { name: "Set a passcode" }));
    await userEvent.click(page.getByRole("button", { name: "Cancel" }));
    await expect.element(page.getByRole("button", { name: "Set a passcode" })).toBeVisible();
  });

  it("keeps the form open and the lock off when the passcode could not be saved", async () => {
    const stage = await stagePasscodeSettings("user-settings-lock-fail");
    close = stage.close;
    const { vault } = stage;
    // The storage refuses the write that seals the vault under the new passcode.
    const refusing = Object.assign(Object.create(vault) as typeof vault, {
      setPasscode: () => Promise.reject(new Error("vault: not saved")),
    });
    const passcode = createPasscodeSettings(() => refusing);
    show(h(PasscodeSection, { settings: { passcode } as unknown as SettingsApp }));
    await userEvent.click(page.getByRole("button", { name: "Set a passcode" }));
    await userEvent.fill(page.getByLabelText("New passcode"), "123456");
    await userEvent.fill(page.getByLabelText("Type it again"), "123456");
    await userEvent.click(page.getByRole("button", { name: "Save passcode" }));
    await expect.element(page.getByRole("alert")).toHaveTextContent("Something went wrong. Try again.");
    await expect.element(page.getByLabelText("New passcode")).toBeVisible();
    await expect.element(page.getByText("Off", { exact: true })).toBeVisible();
    expect(vault.hasPasscode()).toBe(false);
    await userEvent.click(page.getByRole("button", { name: "Cancel" }));
    expect(page.getByRole("alert").elements()).toEqual([]);
  });
});
