import { h } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { page, userEvent } from "vitest/browser";
import type { LockStage } from "../../app/testing/lock-stage";
import { stageLock } from "../../app/testing/lock-stage";
import "../theme.css";
import { clearShown, show } from "../testing/show";
import { LockScreenView } from "./lock-screen";

// The lock screen over a vault of the browser's own storage, locked by another window's passcode.

let stage: LockStage | null = null;
afterEach(() => {
  clearShown();
  stage?.close();
  stage = null;
});

describe("the lock screen", () => {
  it("counts down after three wrong passcodes, empties the field after each and opens with the right one", async () => {
    const staged = (stage = await stageLock("user-lock-4", "246810"));
    const { clock, locked, signOuts } = staged;
    show(h(LockScreenView, { open: () => staged.openLockScreen() }));
    await expect.element(page.getByRole("heading", { name: "Locked" })).toBeVisible();
    await expect.element(page.getByText("Enter your passcode.")).toBeVisible();
    const field = page.getByLabelText("Passcode");
    await expect.element(field).toHaveFocus();
    for (let i = 0; i < 2; i++) {
      await userEvent.type(field, "wrong-one");
      await userEvent.click(page.getByRole("button", { name: "Unlock" }));
      await expect.element(page.getByRole("alert")).toHaveTextContent("The passcode is not correct.");
      await expect.element(field).toHaveValue("");
    }
    await userEvent.type(field, "wrong-one{Enter}");
    await expect.element(page.getByRole("alert")).toHaveTextContent("The passcode is not correct. Try again in 30 s.");
    await expect.element(page.getByRole("button", { name: "Unlock" })).toBeDisabled();
    clock.now += 2_000;
    await expect.element(page.getByRole("alert")).toHaveTextContent("The passcode is not correct. Try again in 28 s.");
    clock.now += 28_000;
    await expect.element(page.getByRole("button", { name: "Unlock" })).toBeEnabled();
    await userEvent.type(field, "246810{Enter}");
    await expect.poll(() => locked.status()).toBe("unlocked");
    await userEvent.click(page.getByRole("button", { name: "Forgot passcode? Log out" }));
    expect(signOuts).toEqual(["passcode"]);
  });
});
