import { h } from "preact";
import { useState } from "preact/hooks";
import { afterEach, describe, expect, it, vi } from "vitest";
import { page, userEvent } from "vitest/browser";
import "../theme.css";
import { clearShown, show } from "../testing/show";
import { Button, Dialog, Menu, TextField, Toaster, showToast } from "./index";

// Dialog and menu in Chromium, driven by keyboard the way a screen-reader user drives them.

afterEach(clearShown);

function DeleteChat(props: { onDelete: () => void }) {
  const [open, setOpen] = useState(false);
  const [reason, setReason] = useState("");
  return h("div", null, [
    h(Button, { onClick: () => setOpen(true) }, "Delete chat"),
    h(Button, null, "Behind the dialog"),
    open &&
      h(
        Dialog,
        {
          title: "Delete this chat?",
          onClose: () => setOpen(false),
          actions: [h(Button, { onClick: () => setOpen(false) }, "Cancel"), h(Button, { variant: "danger", onClick: props.onDelete }, "Delete")],
        },
        h(TextField, { label: "Reason", value: reason, onValue: setReason }),
      ),
  ]);
}

describe("dialog", () => {
  it("takes focus, keeps Tab inside, closes on Escape and gives focus back to its opener", async () => {
    show(h(DeleteChat, { onDelete: () => {} }));
    const opener = page.getByRole("button", { name: "Delete chat" });
    await opener.click();

    const dialog = page.getByRole("dialog", { name: "Delete this chat?" });
    await expect.element(dialog).toBeVisible();
    await expect.element(dialog).toHaveAttribute("aria-modal", "true");
    await expect.element(page.getByRole("textbox", { name: "Reason" })).toHaveFocus();

    // Close, the field, Cancel, Delete: four stops, and Tab keeps cycling through them only.
    const stops: string[] = [];
    for (let i = 0; i < 8; i++) {
      await userEvent.tab();
      const active = document.activeElement as HTMLElement;
      expect(dialog.element().contains(active)).toBe(true);
      stops.push(active.getAttribute("aria-label") || (active as HTMLInputElement).labels?.[0]?.textContent || active.textContent!);
    }
    expect(stops).toEqual(["Cancel", "Delete", "Close", "Reason", "Cancel", "Delete", "Close", "Reason"]);
    await userEvent.tab({ shift: true });
    await expect.element(page.getByRole("button", { name: "Close" })).toHaveFocus();
    await userEvent.tab({ shift: true });
    await expect.element(page.getByRole("button", { name: "Delete", exact: true })).toHaveFocus();

    await userEvent.keyboard("{Escape}");
    await expect.element(dialog).not.toBeInTheDocument();
    await expect.element(opener).toHaveFocus();
  });

  it("closes by its close button and keeps what the caller does with its actions", async () => {
    const onDelete = vi.fn();
    show(h(DeleteChat, { onDelete }));
    const opener = page.getByRole("button", { name: "Delete chat" });
    await opener.click();
    await page.getByRole("button", { name: "Delete", exact: true }).click();
    expect(onDelete).toHaveBeenCalledTimes(1);
    await page.getByRole("button", { name: "Close" }).click();
    await expect.element(page.getByRole("dialog")).not.toBeInTheDocument();
    await expect.element(opener).toHaveFocus();
  });
});

describe("menu", () => {
  const chosen: string[] = [];
  const items = ["Mute", "Pin", "Delete chat"].map((label) => ({ label, onSelect: () => chosen.push(label) }));

  it("moves with the arrow keys, Home and End, and wraps around", async () => {
    show(h(Menu, { label: "Chat options", items }));
    const button = page.getByRole("button", { name: "Chat options" });
    await expect.element(button).toHaveAttribute("aria-haspopup", "menu");
    await expect.element(button).toHaveAttribute("aria-expanded", "false");

    await userEvent.tab();
    await expect.element(button).toHaveFocus();
    await userEvent.keyboard("{ArrowDown}");
    const menu = page.getByRole("menu", { name: "Chat options" });
    await expect.element(menu).toBeVisible();
    await expect.element(button).toHaveAttribute("aria-expanded", "true");

    const item = (name: string) => page.getByRole("menuitem", { name });
    await expect.element(item("Mute")).toHaveFocus();
    for (const [key, expected] of [
      ["{ArrowDown}", "Pin"],
      ["{ArrowDown}", "Delete chat"],
      ["{ArrowDown}", "Mute"],
      ["{ArrowUp}", "Delete chat"],
      ["{Home}", "Mute"],
      ["{End}", "Delete chat"],
    ] as const) {
      await userEvent.keyboard(key);
      await expect.element(item(expected)).toHaveFocus();
    }

    await userEvent.keyboard("{Escape}");
    await expect.element(menu).not.toBeInTheDocument();
    await expect.element(button).toHaveFocus();
    await expect.element(button).toHaveAttribute("aria-expanded", "false");
  });

  it("runs the chosen item and returns focus to the button; ArrowUp opens on the last item", async () => {
    chosen.length = 0;
    show(h(Menu, { label: "Chat options", items }));
    const button = page.getByRole("button", { name: "Chat options" });
    await userEvent.tab();
    await userEvent.keyboard("{ArrowUp}");
    await expect.element(page.getByRole("menuitem", { name: "Delete chat" })).toHaveFocus();
    await userEvent.keyboard("{ArrowUp}{Enter}");
    expect(chosen).toEqual(["Pin"]);
    await expect.element(page.getByRole("menu")).not.toBeInTheDocument();
    await expect.element(button).toHaveFocus();

    await button.click();
    await page.getByRole("menuitem", { name: "Mute" }).click();
    expect(chosen).toEqual(["Pin", "Mute"]);
  });
});

describe("toast", () => {
  it("appears in a live region that was there before it, and goes after a few seconds", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    try {
      show(h(Toaster, null));
      const region = page.getByRole("status");
      await expect.element(region).toBeInTheDocument();
      await expect.element(region).toBeEmptyDOMElement();
      showToast("Copied");
      await expect.element(region).toHaveTextContent("Copied");
      vi.advanceTimersByTime(4000);
      await expect.element(region).toBeEmptyDOMElement();
    } finally {
      vi.useRealTimers();
    }
  });
});
