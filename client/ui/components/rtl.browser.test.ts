import { type ComponentChild, h, render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { page } from "vitest/browser";
import "../theme.css";
import { Avatar, IconButton, List, ListRow } from "./index";

// With dir="rtl" on the document (Arabic) the layout mirrors, while names keep their own direction.

let host: HTMLElement | null = null;

function show(view: ComponentChild) {
  host = document.body.appendChild(document.createElement("div"));
  host.style.inlineSize = "480px";
  render(view, host);
}

afterEach(() => {
  if (host) render(null, host);
  host?.remove();
  host = null;
  document.documentElement.dir = "ltr";
});

/** Where the text itself is drawn, not the box around it. */
function inkOf(element: Element): DOMRect {
  const range = document.createRange();
  range.selectNodeContents(element);
  return range.getBoundingClientRect();
}

describe("right-to-left pages", () => {
  it.each(["ltr", "rtl"] as const)("put a row's avatar and its name at the start of the row, %s", async (dir) => {
    document.documentElement.dir = dir;
    show(
      h(List, { label: "Chats" }, [
        h(ListRow, { title: "Ada Lovelace", subtitle: "See you at 10:30", meta: "12:41", leading: h(Avatar, { name: "Ada Lovelace" }), onClick: () => {} }),
      ]),
    );
    const row = page.getByRole("button", { name: /Ada Lovelace/ }).element().getBoundingClientRect();
    const avatar = host!.querySelector(".avatar")!.getBoundingClientRect();
    const name = inkOf(page.getByText("Ada Lovelace").element());
    const time = inkOf(page.getByText("12:41").element());
    if (dir === "rtl") {
      expect(row.right - avatar.right).toBeLessThan(20);
      expect(avatar.left - name.right).toBeLessThan(20);
      expect(time.left - row.left).toBeLessThan(20);
    } else {
      expect(avatar.left - row.left).toBeLessThan(20);
      expect(name.left - avatar.right).toBeLessThan(20);
      expect(row.right - time.right).toBeLessThan(20);
    }
    // The Latin name reads left to right in either page.
    expect(getComputedStyle(page.getByText("Ada Lovelace").element()).direction).toBe("ltr");
  });

  it("turns the back arrow to point the way back", async () => {
    document.documentElement.dir = "rtl";
    show(h(IconButton, { label: "Back", icon: "back" }));
    const arrow = page.getByRole("button", { name: "Back" }).element().querySelector("svg")!;
    expect(getComputedStyle(arrow).transform).toBe("matrix(-1, 0, 0, 1, 0, 0)");
  });
});
