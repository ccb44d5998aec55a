import { h, render } from "preact";
import { useState } from "preact/hooks";
import { afterEach, describe, expect, it } from "vitest";
import { page, userEvent } from "vitest/browser";
import "../theme.css";
import { clearShown, show } from "../testing/show";
import { CodeInput, Switch, TextField } from "./index";

// Form controls in Chromium, found by role and name and used by keyboard and clipboard.

afterEach(clearShown);

const completed: string[] = [];

function Code() {
  const [value, setValue] = useState("");
  return h("div", null, [
    h(CodeInput, { label: "Code", value, onValue: setValue, onComplete: (code: string) => completed.push(code) }),
    h("output", { "aria-label": "Typed" }, value),
  ]);
}

const box = (n: number) => page.getByRole("textbox", { name: `Digit ${n} of 6` });

/** Puts `text` on the clipboard the way a person would: select it somewhere and copy. */
async function copy(text: string) {
  const source = document.body.appendChild(document.createElement("textarea"));
  source.value = text;
  source.select();
  await userEvent.copy();
  source.remove();
}

describe("six-box code input", () => {
  it("is one labelled group of six boxes that takes digits only and moves on as they come", async () => {
    show(h(Code, null));
    await expect.element(page.getByRole("group", { name: "Code" })).toBeVisible();
    await expect.element(box(1)).toHaveAttribute("autocomplete", "one-time-code");
    await expect.element(box(6)).toBeVisible();

    await box(1).click();
    await userEvent.keyboard("1a2-3");
    await expect.element(page.getByRole("status", { name: "Typed" })).toHaveTextContent("123");
    await expect.element(box(4)).toHaveFocus();

    // A later box cannot be reached past the first empty one.
    await box(6).click();
    await expect.element(box(4)).toHaveFocus();
  });

  it("fills every box from a pasted code, whatever box has focus, and reports it complete once", async () => {
    completed.length = 0;
    show(h(Code, null));
    await box(1).click();
    await userEvent.keyboard("55");
    await copy("987 654");
    await box(2).click();
    await userEvent.paste();
    for (const [n, digit] of ["9", "8", "7", "6", "5", "4"].entries()) await expect.element(box(n + 1)).toHaveValue(digit);
    expect(completed).toEqual(["987654"]);
  });

  it("goes back with Backspace and the arrow keys", async () => {
    show(h(Code, null));
    await box(1).click();
    await userEvent.keyboard("987654");
    await expect.element(box(6)).toHaveFocus();
    const typed = page.getByRole("status", { name: "Typed" });

    await userEvent.keyboard("{Backspace}");
    await expect.element(typed).toHaveTextContent("98765");
    await expect.element(box(6)).toHaveFocus();
    await userEvent.keyboard("{Backspace}");
    await expect.element(typed).toHaveTextContent("9876");
    await expect.element(box(5)).toHaveFocus();

    await userEvent.keyboard("{ArrowLeft}{ArrowLeft}");
    await expect.element(box(3)).toHaveFocus();
    await userEvent.keyboard("{Backspace}");
    await expect.element(typed).toHaveTextContent("986");
    await userEvent.keyboard("{ArrowRight}{ArrowRight}{ArrowRight}");
    await expect.element(box(4)).toHaveFocus();
    await userEvent.keyboard("1");
    await expect.element(typed).toHaveTextContent("9861");
  });

  it("takes a whole code filled into the first box at once, as autofill does", async () => {
    completed.length = 0;
    show(h(Code, null));
    await box(1).fill("246810");
    await expect.element(box(6)).toHaveValue("0");
    expect(completed).toEqual(["246810"]);
  });
});

describe("switch", () => {
  function Setting() {
    const [on, setOn] = useState(false);
    return h(Switch, { label: "Read receipts", hint: "Others see when you have read their messages.", checked: on, onValue: setOn });
  }

  it("toggles by click, by its label and by the keyboard, and says its state", async () => {
    show(h(Setting, null));
    const toggle = page.getByRole("switch", { name: "Read receipts" });
    await expect.element(toggle).toHaveAccessibleDescription("Others see when you have read their messages.");
    await expect.element(toggle).toHaveAttribute("aria-checked", "false");
    await toggle.click();
    await expect.element(toggle).toHaveAttribute("aria-checked", "true");
    await page.getByText("Read receipts").click();
    await expect.element(toggle).toHaveAttribute("aria-checked", "false");
    await userEvent.keyboard(" ");
    await expect.element(toggle).toHaveAttribute("aria-checked", "true");
  });
});

describe("text field", () => {
  it("names the input by its label and describes it by its hint and error", async () => {
    show(h(TextField, { label: "Email", hint: "We send a code to it.", error: "Enter your email.", value: "", onValue: () => {} }));
    const field = page.getByRole("textbox", { name: "Email" });
    await expect.element(field).toHaveAccessibleDescription("We send a code to it. Enter your email.");
    await expect.element(field).toHaveAttribute("aria-invalid", "true");
    await expect.element(page.getByRole("alert")).toHaveTextContent("Enter your email.");
  });
});

describe("a field that asks for focus", () => {
  it("takes it when it appears later in the page's life, as a lock screen does", async () => {
    // The page's own autofocus is spent once anything has had focus; a later field must still get it.
    const box = show(h("button", { type: "button" }, "Elsewhere"));
    (box.querySelector("button") as HTMLButtonElement).focus();
    (document.activeElement as HTMLElement).blur();
    render(null, box);
    render(h(TextField, { label: "Passcode", type: "password", value: "", onValue: () => undefined, autoFocus: true }), box);
    await expect.element(page.getByLabelText("Passcode")).toHaveFocus();
  });
});
