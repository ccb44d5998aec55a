import { h } from "preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { page, userEvent } from "vitest/browser";
import type { Chat, HistoryEntry } from "../../app";
import { pageMedia } from "../../app";
import { stageMedia } from "../../app/testing/media-stage";
import "../theme.css";
import { clearShown, show } from "../testing/show";
import { ChatsScreen } from "./chats-screen";
import { chat, entry, fakeChatsApp, now } from "./testing/fake-app";

// The chat screens in Chromium over the real read models, the composer and the outbox; the engine
// under them is a stand-in that records what the screens asked for. Controls are found by role and
// name, as a person with a screen reader finds them.

beforeEach(async () => {
  await page.viewport(1280, 800);
});
afterEach(clearShown);

function showScreen(
  chats: Chat[],
  entries: HistoryEntry[],
  open: string | null,
  older: HistoryEntry[] = [],
  readUpTo = 0,
  olderArrives = Promise.resolve(),
) {
  const fake = fakeChatsApp({ chats, entries, open, older, readUpTo, olderArrives });
  show(h(ChatsScreen, { app: fake.app }), { blockSize: "800px" });
  return fake;
}

describe("the chat list", () => {
  it("names each row by the chat and its marks, and its menu runs the chosen item", async () => {
    const { calls } = showScreen(
      [chat("c1", "maria", { pinned: true }), chat("c2", "tom", { mutedUntil: new Date(now + 86_400_000).toISOString() })],
      [entry("c1", "m1", "p-c1", now - 1000, "see **you**"), entry("c1", "m2", "p-c1", now - 500, "soon"), entry("c2", "m3", "me", now - 100, "ok")],
      null,
    );
    const list = page.getByRole("navigation", { name: "Chats" }).getByRole("list", { name: "Chats" });
    await expect.element(list).toBeVisible();
    const items = list.getByRole("listitem").elements();
    expect(items.map((item) => item.getAttribute("aria-label"))).toEqual(["Saved Messages", "maria, 2 unread, pinned", "tom, muted"]);
    expect((items[2] as HTMLElement).innerText).toContain("ok");

    await userEvent.click(list.getByRole("button", { name: "Chat options" }).nth(0));
    expect(
      page
        .getByRole("menuitem")
        .elements()
        .map((item) => (item as HTMLElement).innerText),
    ).toEqual(["Unpin", "Mute", "Mark as read", "Archive", "Delete chat"]);
    await userEvent.click(page.getByRole("menuitem", { name: "Mute" }));
    await userEvent.click(list.getByRole("button", { name: "Chat options" }).nth(0));
    await userEvent.click(page.getByRole("menuitem", { name: "Delete chat" }));
    const dialog = page.getByRole("dialog", { name: "Delete this chat?" });
    await expect
      .element(dialog.getByText("Its messages will be removed from your devices. The chat comes back if a new message arrives."))
      .toBeVisible();
    await userEvent.click(dialog.getByRole("checkbox", { name: "Also delete for @maria" }));
    await userEvent.click(dialog.getByRole("button", { name: "Delete" }));
    expect(calls).toEqual(["rowAction c1 mute", 'removeChat "c1" true']);
  });

  it("draws only the rows in view of a thousand chats, and the rest as the list scrolls", async () => {
    const chats = Array.from({ length: 1000 }, (_, i) => chat(`c${i}`, `person_${i}`));
    showScreen(chats, [], null);
    const list = page.getByRole("list", { name: "Chats" });
    await expect.element(list.getByRole("listitem").first()).toBeVisible();
    const drawn = list.getByRole("listitem").elements().length;
    expect(drawn).toBeGreaterThan(8);
    expect(drawn).toBeLessThan(60);
    const scroller = list.element().closest(".chat-list-scroll")!;
    scroller.scrollTop = scroller.scrollHeight;
    await expect.element(page.getByRole("listitem", { name: "person_999" })).toBeVisible();
  });
});

describe("the open chat", () => {
  it("shows markup as elements and a peer's HTML as text, and asks before a link opens", async () => {
    const { calls } = showScreen(
      [chat("c1", "maria")],
      [
        entry("c1", "m1", "p-c1", now - 60_000, "**bold** and <img src=x onerror=alert(1)><script>window.hacked=1</script>"),
        entry("c1", "m2", "p-c1", now - 50_000, "see https://example.com/a"),
      ],
      "c1",
    );
    const thread = page.getByRole("list", { name: "Messages" });
    await expect.element(thread.getByText("Today")).toBeVisible();
    await expect.element(thread.getByText("<img src=x onerror=alert(1)><script>window.hacked=1</script>", { exact: false })).toBeVisible();
    expect(thread.element().querySelectorAll("img, script")).toHaveLength(0);
    expect(thread.element().querySelector("strong")?.textContent).toBe("bold");
    await userEvent.click(thread.getByRole("link", { name: "https://example.com/a" }));
    const warning = page.getByRole("dialog", { name: "Open this link?" });
    await expect.element(warning.getByText("https://example.com/a")).toBeVisible();
    await userEvent.click(warning.getByRole("button", { name: "Open link" }));
    expect(calls).toEqual(['openLink "https://example.com/a"']);
  });

  it("sends on Enter, adds a line on Shift+Enter, edits the last own message on Up and gives the edit up on Escape", async () => {
    const { calls } = showScreen([chat("c1", "maria")], [entry("c1", "m1", "me", now - 60_000, "my first", { deleteToken: "t" })], "c1");
    const field = page.getByRole("textbox", { name: "Message" });
    await userEvent.type(field, "two{Shift>}{Enter}{/Shift}lines{Enter}");
    await expect.element(page.getByRole("list", { name: "Messages" }).getByText("lines", { exact: false })).toBeVisible();
    expect(calls).toEqual(["send two\nlines"]);
    await userEvent.click(field);
    await userEvent.keyboard("{ArrowUp}");
    await expect.element(page.getByText("Edit message")).toBeVisible();
    await expect.element(field).toHaveValue("two\nlines");
    await userEvent.keyboard("{Escape}");
    await expect.element(field).toHaveValue("");
  });

  it("offers a message's actions while the pointer is on it, and to the keyboard through the message, without moving it", async () => {
    showScreen([chat("c1", "maria")], [entry("c1", "m1", "p-c1", now - 60_000, "ok"), entry("c1", "m2", "p-c1", now - 50_000, "see you")], "c1");
    const thread = page.getByRole("list", { name: "Messages" });
    const [first, second] = [thread.getByRole("listitem").filter({ hasText: "ok" }), thread.getByRole("listitem").filter({ hasText: "see you" })];
    await expect.element(first).toBeVisible();
    const height = first.element().getBoundingClientRect().height;
    await userEvent.hover(first.getByText("ok"));
    await expect.element(first.getByRole("button", { name: "Message options" })).toBeInTheDocument();
    expect(second.getByRole("button", { name: "Message options" }).elements()).toHaveLength(0);
    expect(first.element().getBoundingClientRect().height).toBe(height);

    // From the composer back to the newest message, then on to its actions.
    await userEvent.click(page.getByRole("textbox", { name: "Message" }));
    for (let i = 0; i < 6 && document.activeElement !== second.element(); i++) await userEvent.tab({ shift: true });
    expect(document.activeElement).toBe(second.element());
    await userEvent.tab();
    expect(document.activeElement).toBe(second.getByRole("button", { name: "Add a reaction" }).element());
    await userEvent.tab();
    await userEvent.keyboard("{Enter}");
    await userEvent.keyboard("{Enter}");
    await expect.element(page.getByText("Reply to", { exact: false })).toBeVisible();
  });

  it("is one Tab stop, the newest message or the last focused, named by its sender and time, and the arrows step through it", async () => {
    const entries = Array.from({ length: 40 }, (_, i) => entry("c1", `m${i}`, i % 3 === 1 ? "me" : "p-c1", now - (40 - i) * 60_000, `note ${i}`));
    // All read, so the thread opens at its end.
    showScreen([chat("c1", "maria")], entries, "c1", [], now);
    const thread = page.getByRole("list", { name: "Messages" });
    const item = (text: string) => thread.getByRole("listitem").filter({ has: page.getByText(text, { exact: true }) });
    await expect.element(item("note 39")).toBeVisible();
    const time = (text: string) => item(text).element().querySelector("time")!.textContent;
    expect(thread.getByRole("listitem", { name: `maria, ${time("note 39")}` }).elements()).toHaveLength(1);
    expect(thread.getByRole("listitem", { name: `You, ${time("note 37")}` }).elements()).toHaveLength(1);
    const stops = () =>
      thread
        .getByRole("listitem")
        .elements()
        .filter((e) => e.tabIndex === 0);
    expect(stops()).toEqual([item("note 39").element()]);

    // Back from the composer: the newest message, then out of the thread at once.
    await userEvent.click(page.getByRole("textbox", { name: "Message" }));
    for (let i = 0; i < 6 && !thread.element().contains(document.activeElement); i++) await userEvent.tab({ shift: true });
    expect(document.activeElement).toBe(item("note 39").element());
    await userEvent.tab({ shift: true });
    expect(thread.element().contains(document.activeElement)).toBe(false);

    // The arrows step from message to message, keeping the focused one in view.
    await userEvent.tab();
    await userEvent.keyboard("{ArrowUp}");
    expect(document.activeElement).toBe(item("note 38").element());
    await userEvent.keyboard("{ArrowDown}{ArrowDown}");
    expect(document.activeElement).toBe(item("note 39").element());
    for (let i = 0; i < 20; i++) await userEvent.keyboard("{ArrowUp}");
    expect(document.activeElement).toBe(item("note 19").element());
    const scroller = thread.element().closest(".thread-scroll")!.getBoundingClientRect();
    const focused = document.activeElement!.getBoundingClientRect();
    expect(focused.top).toBeGreaterThanOrEqual(scroller.top - 1);
    expect(focused.bottom).toBeLessThanOrEqual(scroller.bottom + 1);
    await userEvent.keyboard("{Home}");
    expect(document.activeElement).toBe(thread.getByRole("listitem").first().element());
    await userEvent.keyboard("{End}");
    expect(document.activeElement).toBe(thread.getByRole("listitem").last().element());

    // Tab goes on into the focused message's actions; coming back lands on the message last focused.
    await userEvent.keyboard("{ArrowUp}");
    expect(document.activeElement).toBe(item("note 38").element());
    await userEvent.tab();
    expect(document.activeElement).toBe(item("note 38").getByRole("button", { name: "Add a reaction" }).element());
    await userEvent.click(page.getByRole("textbox", { name: "Message" }));
    for (let i = 0; i < 6 && !thread.element().contains(document.activeElement); i++) await userEvent.tab({ shift: true });
    expect(document.activeElement).toBe(item("note 38").element());
    expect(stops()).toEqual([item("note 38").element()]);
  });

  it("keeps answering while messages of every height arrive several a second at its end", async () => {
    const text = (i: number) => (i % 5 === 0 ? `long ${i} ${"a few words more ".repeat(40)}` : `short ${i}`);
    const entries = Array.from({ length: 300 }, (_, i) => entry("c1", `m${i}`, i % 2 ? "me" : "p-c1", now - (300 - i) * 60_000, text(i)));
    const { model } = showScreen([chat("c1", "maria")], entries, "c1");
    const thread = page.getByRole("list", { name: "Messages" });
    await expect.element(thread.getByText("short 299")).toBeInTheDocument();
    // Rows taller and shorter than the estimate arrive faster than they can all be measured; the
    // page must keep answering (a timer fires) and the thread end up at its newest message.
    let slowest = 0;
    for (let i = 0; i < 120; i++) {
      const from = ["me", "p-c1", "p-c1", "me"][i % 4]!;
      model.addEntries("c1", [entry("c1", `n${i}`, from, now + i * 10, text(i + 1))]);
      const before = performance.now();
      await new Promise((r) => setTimeout(r, i % 3 === 0 ? 0 : 30));
      slowest = Math.max(slowest, performance.now() - before);
    }
    expect(slowest).toBeLessThan(1_000);
    await expect.element(thread.getByText("long 120")).toBeVisible();
  });

  it("draws only the entries in view of a thread of ten thousand, starting at its end", async () => {
    const entries = Array.from({ length: 10_000 }, (_, i) =>
      entry("c1", `m${i}`, i % 3 ? "me" : "p-c1", now - (10_000 - i) * 60_000, `message ${i}`),
    );
    showScreen([chat("c1", "maria")], entries, "c1");
    const thread = page.getByRole("list", { name: "Messages" });
    await expect.element(thread.getByText("message 9999")).toBeVisible();
    const drawn = thread.getByRole("listitem").elements().length;
    expect(drawn).toBeGreaterThan(10);
    expect(drawn).toBeLessThan(200);
  });

  /**
   * A read thread of 200 scrolled up to its top, where an older page of 50 is asked for; the page
   * comes when `arrive` is called.
   */
  async function atTopWithOlderPageHeld() {
    const at = (i: number) => now - (1_000 - i) * 60_000;
    const shown = Array.from({ length: 200 }, (_, i) => entry("c1", `m${i}`, i % 2 ? "me" : "p-c1", at(i), `message ${i}`));
    // More than a day before the first shown message, so its date label stays with it whatever the time.
    const older = Array.from({ length: 50 }, (_, i) => entry("c1", `o${i}`, "p-c1", at(0) - 86_400_000 - (50 - i) * 60_000, `older ${i}`));
    // All read, so the thread opens at its end rather than at an unread line.
    let arrive = () => undefined as void;
    showScreen([chat("c1", "maria")], shown, "c1", older, now, new Promise<void>((resolve) => (arrive = resolve)));
    const thread = page.getByRole("list", { name: "Messages" });
    await expect.element(thread.getByText("message 199")).toBeVisible();
    const list = thread.element();
    const scroller = list.closest(".thread-scroll")!;
    scroller.scrollTop = 0;
    await expect.element(thread.getByText("message 0", { exact: true })).toBeVisible();
    await new Promise((resolve) => setTimeout(resolve, 200));
    return { thread, list, scroller, arrive };
  }

  it("keeps the entry in view where it was when an older page arrives above it", async () => {
    const { thread, scroller, arrive } = await atTopWithOlderPageHeld();
    // The first message stays where it was.
    const top = () => thread.getByText("message 0", { exact: true }).element().getBoundingClientRect().top - scroller.getBoundingClientRect().top;
    const before = top();
    arrive();
    await expect.element(thread.getByText("older 49")).toBeInTheDocument();
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(Math.abs(top() - before)).toBeLessThan(4);
    expect(scroller.scrollTop).toBeGreaterThan(500);
  });

  it("stays where the user moved it in the frame that shows an older page, while the rest above is drawn", async () => {
    const { list, scroller, arrive } = await atTopWithOlderPageHeld();
    const firstInView = () =>
      [...list.querySelectorAll("li")].find((li) => li.getBoundingClientRect().bottom > scroller.getBoundingClientRect().top)!;
    // The page arrives; in the frame that draws it the user moves the view up a little.
    const moved = await new Promise<{ item: Element; top: number }>((resolve) => {
      const watch = new MutationObserver(() => {
        if (!list.textContent?.includes("older 49")) return;
        watch.disconnect();
        requestAnimationFrame(() => {
          scroller.scrollTop -= 150;
          const item = firstInView();
          resolve({ item, top: item.getBoundingClientRect().top });
        });
      });
      watch.observe(list, { subtree: true, childList: true, characterData: true });
      arrive();
    });
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(moved.item.isConnected).toBe(true);
    expect(Math.abs(moved.item.getBoundingClientRect().top - moved.top)).toBeLessThan(4);
  });
});

describe("the chat's frame", () => {
  it("shows what to write in the empty composer, and Saved Messages by a picture rather than letters", async () => {
    showScreen([chat("c1", "maria")], [], "c1");
    await expect.element(page.getByRole("textbox", { name: "Message" })).toHaveAttribute("placeholder", "Write a message…");
    const saved = page.getByRole("listitem", { name: "Saved Messages" });
    await expect.element(saved).toBeVisible();
    expect((saved.element() as HTMLElement).innerText.split("\n")).not.toContain("SM");
  });

  it("leaves the header's buttons free while a new message's banner shows", async () => {
    showScreen([chat("c1", "maria"), chat("c2", "tom")], [], "c1");
    pageMedia().attend({ chatId: "c2", title: "tom", body: "are you there?", preview: "full" }, false);
    await expect.element(page.getByRole("status").getByText("are you there?")).toBeVisible();
    const info = page.getByRole("button", { name: "Chat information" }).element();
    const box = info.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    expect(info.contains(hit)).toBe(true);
    pageMedia().dismissBanner();
  });

  it("while a voice message records hands-free, its bar takes the place of the text field and its send button", async () => {
    const stage = stageMedia();
    try {
      showScreen([chat("c1", "maria")], [], "c1");
      await userEvent.click(page.getByRole("button", { name: "Record voice message" }));
      await expect.element(page.getByRole("button", { name: "Send voice message" })).toBeVisible();
      await expect.poll(() => page.getByRole("textbox", { name: "Message" }).query()).toBeNull();
      expect(page.getByRole("button", { name: "Send", exact: true }).query()).toBeNull();
      await userEvent.click(page.getByRole("button", { name: "Delete recording" }));
      await expect.element(page.getByRole("textbox", { name: "Message" })).toBeVisible();
    } finally {
      stage.detach();
    }
  });

  it("fits a photo's bubble to the photo, its caption wrapping under it", async () => {
    const photo = { fileId: "p1", key: "k".repeat(43), kind: "image/png" as const, name: "ridge.png", size: 2_000, w: 480, h: 480 };
    const caption = "And the colours on the ridge last time, look! We should go back there in the spring.";
    const sent = entry("c1", "m1", "p-c1", now - 60_000, caption, { files: [photo] });
    const stage = stageMedia([sent]);
    try {
      const canvas = new OffscreenCanvas(480, 480);
      canvas.getContext("2d")!.fillRect(0, 0, 480, 480);
      stage.serve("p1", await canvas.convertToBlob({ type: "image/png" }));
      showScreen([chat("c1", "maria")], [sent], "c1");
      const shown = page.getByRole("button", { name: "Open photo" });
      await expect.element(shown).toBeVisible();
      const picture = shown.element();
      let bubble = page.getByRole("list", { name: "Messages" }).getByText(caption).element();
      while (!bubble.contains(picture)) bubble = bubble.parentElement!;
      expect(bubble.getBoundingClientRect().width - picture.getBoundingClientRect().width).toBeLessThan(40);
    } finally {
      stage.detach();
    }
  });

  it("below 700 px shows the list alone, then the chat alone with a way back to the list", async () => {
    await page.viewport(600, 800);
    showScreen([chat("c1", "maria")], [entry("c1", "m1", "p-c1", now - 60_000, "hello there")], null);
    const list = page.getByRole("list", { name: "Chats" });
    await expect.element(list).toBeVisible();
    await expect.element(page.getByText("Choose a chat")).not.toBeVisible();
    await userEvent.click(
      page
        .getByRole("listitem", { name: /^maria/ })
        .getByRole("button")
        .first(),
    );
    await expect.element(page.getByRole("list", { name: "Messages" }).getByText("hello there")).toBeVisible();
    // Hidden, so no longer among the page's roles.
    await expect.poll(() => list.query()).toBeNull();
    expect(page.getByRole("textbox", { name: "Message" }).element().getBoundingClientRect().width).toBeGreaterThan(400);
    await userEvent.click(page.getByRole("button", { name: "Back to chats" }));
    await expect.element(list).toBeVisible();
    await expect.element(page.getByRole("list", { name: "Messages" })).not.toBeInTheDocument();
  });

  it("at 700 px and wider shows the list beside the chat, with no back button", async () => {
    await page.viewport(900, 800);
    showScreen([chat("c1", "maria")], [], "c1");
    await expect.element(page.getByRole("list", { name: "Chats" })).toBeVisible();
    await expect.element(page.getByRole("textbox", { name: "Message" })).toBeVisible();
    await expect.element(page.getByRole("button", { name: "Back to chats" })).not.toBeInTheDocument();
  });
});
