import { h } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { page } from "vitest/browser";
import "../theme.css";
import { clearShown, show } from "../testing/show";
import { Avatar, IconButton, List, ListRow } from "./index";

// With dir="rtl" on the document (Arabic) the layout mirrors, while names keep their own direction.

const narrow = { inlineSize: "480px" };

afterEach(() => {
  clearShown();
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
    const box = show(
      h(List, { label: "Chats" }, [
        h(ListRow, {
          title: "Ada Lovelace",
          subtitle: "See you at 10:30",
          meta: "12:41",
          leading: h(Avatar, { name: "Ada Lovelace" }),
          onClick: () => {},
        }),
      ]),
      narrow,
    );
    const row = page
      .getByRole("button", { name: /Ada Lovelace/ })
      .element()
      .getBoundingClientRect();
    const avatar = box.querySelector(".avatar")!.getBoundingClientRect();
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
    show(h(IconButton, { label: "Back", icon: "back" }), narrow);
    const arrow = page.getByRole("button", { name: "Back" }).element().querySelector("svg")!;
    expect(getComputedStyle(arrow).transform).toBe("matrix(-1, 0, 0, 1, 0, 0)");
  });
});
