// Two people chatting through the chat screens: the user in the real host, and another person's
// whole chats application run in this Node process against the same development service. Every
// control is found as a person finds it: by role, accessible name or visible text.
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { ElementHandle, Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { AppPage } from "../../client/app/testing/app-page.ts";
import { AppComputer, openAppPage, signIn as signInApp } from "../../client/app/testing/app-page.ts";
import type { ThreadEntry } from "../../client/app/thread-view.ts";
import { loadNodeCore } from "../../client/platform/testing/node-core.ts";
import { connect, createAccount, signIn, type TestAccount } from "./lib/accounts.ts";
import { startDevService, type DevService } from "./lib/dev-service.ts";
import { repoRoot, startHost, waitFor, type Host } from "./lib/host.ts";
import { box, byRole, rows, visibleText, waitForRole, waitForRow, waitForText } from "./lib/screen.ts";
import { startSession, type Session } from "./lib/session.ts";
import { focusWindow } from "./lib/window.ts";

let session: Session;
let service: DevService;
let host: Host;
let me: TestAccount;
let page: Page;
const others: AppPage[] = [];
let people = 0;

/** Another person with the chats application of their own computer, signed in and started. */
async function anotherPerson(name: string, contact: boolean): Promise<{ account: TestAccount; app: AppPage["app"] }> {
  await loadNodeCore();
  const account = await createAccount(service, `${name}_${people++}`);
  if (contact) await connect(service, account, me);
  const computer = new AppComputer(account);
  const dev = { origin: service.origin, ca: service.ca, dataDir: service.dataDir, stop: async () => undefined };
  await signInApp(dev, computer, account, new Uint8Array(randomBytes(32)));
  const other = openAppPage(dev, computer);
  others.push(other);
  await waitFor(() => other.app.chatRows.value.some((r) => r.kind === "self"), `${name}'s chats`, 30_000);
  return { account, app: other.app };
}

/** The name of the thread's list in the language shown. */
let messagesList = "Messages";

/** The list item of the thread that shows this text. */
async function message(text: string, timeoutMs = 30_000): Promise<ElementHandle> {
  return waitFor(
    async () => {
      for (const { row } of await rows(page, messagesList)) {
        if ((await row.evaluate((el) => (el as HTMLElement).innerText)).includes(text)) return row;
      }
      return undefined;
    },
    `the message "${text}"`,
    timeoutMs,
  );
}

async function within(item: ElementHandle, role: string, name: string): Promise<ElementHandle> {
  return waitFor(async () => (await item.$(byRole(role, name))) ?? undefined, `${role} "${name}"`);
}

/** A menu's button (the accessibility tree gives it a role of its own). */
async function menuButton(item: ElementHandle, name: string): Promise<ElementHandle> {
  return waitFor(async () => (await item.$(`::-p-aria(${JSON.stringify(name)})`)) ?? undefined, `the menu "${name}"`);
}

/** Chooses an item of the message's "Message options" menu. */
async function messageAction(text: string, action: string): Promise<void> {
  const item = await message(text);
  await item.hover();
  await (await menuButton(item, "Message options")).click();
  await (await waitForRole(page, "menuitem", action)).click();
}

async function send(text: string): Promise<void> {
  const field = await waitForRole(page, "textbox", "Message");
  await field.click();
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

/** What the other person's open thread holds, once it holds something that passes `test`. */
function theirThread(app: AppPage["app"], test: (entries: readonly ThreadEntry[]) => boolean, what: string): Promise<readonly ThreadEntry[]> {
  return waitFor(() => (test(app.thread.value) ? app.thread.value : undefined), what, 30_000);
}

const arabicCatalogue = JSON.parse(readFileSync(resolve(repoRoot, "client/locales/ar.json"), "utf8")) as Record<string, string>;
const arabic = (text: string): string => arabicCatalogue[text] ?? text;

const rowName = (start: string): Promise<string> =>
  waitFor(async () => (await rows(page, "Chats")).find((r) => r.name.startsWith(start))?.name, `the row ${start}`);

beforeAll(async () => {
  session = await startSession();
  service = await startDevService();
  host = await startHost(session, [], { NALVEK_DEV_API_ORIGIN: service.origin, NALVEK_DEV_CA_FILE: service.caFile });
  me = await createAccount(service, `me_${people++}`);
  page = await signIn(host, me, new Uint8Array(randomBytes(32)));
  await focusWindow(session);
  // A first start asks for the profile name before the chats show.
  await (await waitForRole(page, "textbox", "First name")).type("Alex");
  await (await waitForRole(page, "button", "Continue")).click();
  await waitForRole(page, "navigation", "Chats");
});

afterAll(async () => {
  for (const other of others) other.stop();
  await host?.stop();
  await service?.stop();
  await session?.close();
});

describe("a conversation with a contact", () => {
  let maria: Awaited<ReturnType<typeof anotherPerson>>;

  beforeAll(async () => {
    maria = await anotherPerson("maria", true);
    await maria.app.openChatWithUsername(me.username);
  });

  const mariaSays = async (text: string) => {
    maria.app.composer.setText(text);
    await maria.app.composer.send();
  };

  test("a text arrives in the list and the thread, and the answer and a reply reach the other person", async () => {
    await mariaSays("Hello from Maria");
    await (await waitForRow(page, "Chats", maria.account.username)).click();
    await message("Hello from Maria");
    await send("Hi Maria");
    await message("Hi Maria");
    await theirThread(maria.app, (t) => t.some((e) => e.text === "Hi Maria" && !e.mine), "Maria to get the answer");

    await messageAction("Hello from Maria", "Reply");
    await waitForText(page, `Reply to ${maria.account.username}`);
    await send("About your hello");
    const reply = await message("About your hello");
    expect(await reply.evaluate((el) => (el as HTMLElement).innerText)).toContain("Hello from Maria");
    const theirs = await theirThread(maria.app, (t) => t.some((e) => e.text === "About your hello"), "Maria to get the reply");
    const original = theirs.find((e) => e.text === "Hello from Maria")!;
    expect(theirs.find((e) => e.text === "About your hello")!.reply?.id).toBe(original.id);
  });

  test("the delivery mark turns to read once the other person has seen the message", async () => {
    await send("Did you read this?");
    const mine = await message("Did you read this?");
    await waitFor(
      async () => (await mine.$(byRole("img", "Delivered"))) ?? (await mine.$(byRole("img", "Sent"))) ?? undefined,
      "the sent or delivered mark",
    );
    await theirThread(maria.app, (t) => t.some((e) => e.text === "Did you read this?"), "Maria to get it");
    // Maria's window shows the end of the chat while she is there.
    maria.app.threadShown(0);
    await waitFor(async () => (await (await message("Did you read this?")).$(byRole("img", "Read"))) ?? undefined, "the read mark", 30_000);
  });

  test("an edit changes the text on both sides; Up edits the last message and Escape gives it up", async () => {
    await send("Typo heer");
    await message("Typo heer");
    await messageAction("Typo heer", "Edit");
    await waitForText(page, "Edit message");
    const field = await waitForRole(page, "textbox", "Message");
    await field.evaluate((el) => (el as HTMLTextAreaElement).select());
    await page.keyboard.type("Typo here");
    await page.keyboard.press("Enter");
    const edited = await message("Typo here");
    expect(await edited.evaluate((el) => (el as HTMLElement).innerText)).toContain("edited");
    await theirThread(maria.app, (t) => t.some((e) => e.text === "Typo here" && e.edited), "Maria to see the edit");

    await field.click();
    await page.keyboard.press("ArrowUp");
    await waitForText(page, "Edit message");
    expect(await field.evaluate((el) => (el as HTMLTextAreaElement).value)).toBe("Typo here");
    await page.keyboard.press("Escape");
    await waitFor(async () => !(await visibleText(page)).includes("Edit message"), "the edit to end");
    expect(await field.evaluate((el) => (el as HTMLTextAreaElement).value)).toBe("");
  });

  test("reactions show with their counts on both sides", async () => {
    const item = await message("Hello from Maria");
    await item.hover();
    await (await within(item, "button", "Add a reaction")).click();
    await (await waitForRole(page, "button", "React with 👍")).click();
    await within(await message("Hello from Maria"), "button", "👍 1: You");
    await theirThread(maria.app, (t) => t.some((e) => e.text === "Hello from Maria" && e.reactions.some((r) => r.emoji === "👍")), "Maria to see it");

    const mine = maria.app.thread.value.find((e) => e.text === "Hi Maria")!;
    await maria.app.screens.react(mine.id, "❤️");
    await within(await message("Hi Maria"), "button", `❤️ 1: ${maria.account.username}`);
  });

  test("a pinned message shows in the pinned bar and as a note", async () => {
    await messageAction("Hi Maria", "Pin");
    await waitForText(page, "You pinned “Hi Maria”");
    await waitForRole(page, "button", "Pinned message: Hi Maria");
    await waitFor(() => maria.app.pinnedMessages.value.some((p) => p.text === "Hi Maria"), "Maria to see the pin", 30_000);
  });

  test("a message deleted for everyone leaves a placeholder here and goes from the other side", async () => {
    await send("Delete me please");
    await theirThread(maria.app, (t) => t.some((e) => e.text === "Delete me please"), "Maria to get it");
    await messageAction("Delete me please", "Delete for everyone");
    await waitForText(page, "This message was deleted.");
    expect(await visibleText(page)).not.toContain("Delete me please");
    await theirThread(maria.app, (t) => !t.some((e) => e.text === "Delete me please"), "the message to go from Maria's thread");
  });

  test("the other person's typing shows in the header and the row, then goes", async () => {
    await waitFor(
      async () => {
        // Indicators go out at most every 3 s.
        maria.app.composer.setText(`typing ${Date.now()}`);
        return (await visibleText(page)).includes("typing…");
      },
      "typing…",
      30_000,
    );
    const row = await waitForRow(page, "Chats", maria.account.username);
    expect(await row.evaluate((el) => (el as HTMLElement).innerText)).toContain("typing…");
    maria.app.composer.setText("");
    await waitFor(async () => !(await visibleText(page)).includes("typing…"), "typing… to go", 15_000);
  });

  test("the row menu pins, mutes, archives and unarchives the chat", async () => {
    const menu = async (item: string) => {
      const row = await waitForRow(page, "Chats", maria.account.username);
      await row.hover();
      await (await menuButton(row, "Chat options")).click();
      await (await waitForRole(page, "menuitem", item)).click();
    };
    await menu("Pin");
    await waitFor(async () => (await rowName(maria.account.username)).includes("pinned"), "the pinned row");
    await menu("Mute");
    await waitFor(async () => (await rowName(maria.account.username)).includes("muted"), "the muted row");
    await menu("Unmute");
    await waitFor(async () => !(await rowName(maria.account.username)).includes("muted"), "the row no longer muted");
    await menu("Archive");
    await waitFor(async () => !(await rows(page, "Chats")).some((r) => r.name.startsWith(maria.account.username)), "the row to leave Chats");
    await (await waitForRole(page, "button", "Archived 1")).click();
    await menu("Unarchive");
    // With nothing left in the archive, the list goes back to Chats.
    await waitFor(async () => (await page.$(byRole("button", "Archived 1"))) === null, "the Chats view");
    await waitForRow(page, "Chats", maria.account.username);
    await menu("Unpin");
    await waitFor(async () => !(await rowName(maria.account.username)).includes("pinned"), "the unpinned row");
  });

  test("in Arabic the bubbles mirror: the user's own on the left, the other person's on the right", async () => {
    const middleOf = async (text: string) => {
      const shown = await box((await (await message(text)).$(`::-p-text(${text})`))!);
      return shown.x + shown.width / 2;
    };
    const sides = async () => ({ mine: await middleOf("Hi Maria"), theirs: await middleOf("Hello from Maria") });
    const ltr = await sides();
    expect(ltr.mine).toBeGreaterThan(ltr.theirs);
    await page.evaluate(() => localStorage.setItem("cv-appearance", JSON.stringify({ lang: "ar" })));
    try {
      await page.reload();
      await waitForRole(page, "navigation");
      await (await waitForRow(page, arabic("Chats"), maria.account.username)).click();
      messagesList = arabic("Messages");
      const rtl = await sides();
      expect(rtl.mine).toBeLessThan(rtl.theirs);
    } finally {
      messagesList = "Messages";
      await page.evaluate(() => localStorage.setItem("cv-appearance", "{}"));
      await page.reload();
      await waitForRole(page, "navigation", "Chats");
    }
  });
});

describe("a message request", () => {
  test("shows as a request until accepted; then the composer opens", async () => {
    const sam = await anotherPerson("sam", false);
    await sam.app.openChatWithUsername(me.username);
    sam.app.composer.setText("Can we talk?");
    await sam.app.composer.send();
    const row = await waitForRow(page, "Chats", sam.account.username, 30_000);
    await waitFor(async () => (await row.evaluate((el) => (el as HTMLElement).innerText)).includes("Message request"), "the request preview");
    await row.click();
    await message("Can we talk?");
    await waitForRole(page, "button", "Accept");
    await waitForRole(page, "button", "Decline");
    expect(await page.$(byRole("textbox", "Message"))).toBeNull();
    await (await waitForRole(page, "button", "Accept")).click();
    await send("Sure, let's talk");
    await theirThread(sam.app, (t) => t.some((e) => e.text === "Sure, let's talk"), "Sam to get the answer");
  });
});

describe("an anonymous profile", () => {
  test("writes to a person from a new profile of its own; the chat shows which identity it belongs to", async () => {
    const zoe = await anotherPerson("zoe", false);
    await (await waitForRole(page, "button", "New chat")).click();
    await (await waitForRole(page, "textbox", "Username")).type(zoe.account.username);
    await (await waitForRole(page, "checkbox", "Write anonymously")).click();
    await (await waitForRole(page, "button", "Open chat")).click();
    await waitFor(async () => (await visibleText(page)).includes("Anonymous"), "the anonymous identity in the header", 60_000);
    await send("Hello from behind a mask");
    await message("Hello from behind a mask");
    await waitFor(() => zoe.app.chatRows.value.some((r) => r.preview === "Hello from behind a mask"), "Zoe to get it", 60_000);
    expect(zoe.app.chatRows.value.find((r) => r.preview === "Hello from behind a mask")!.username).not.toBe(me.username);
  });
});

describe("the official channel", () => {
  test("a post shows in its row as unread, and opening the channel shows it, read only", async () => {
    const posted = await service.call("POST", "/v1/dev/official", { text: "**Maintenance** tonight at 22:00" });
    expect(posted.status).toBe(200);
    await waitFor(async () => (await rowName("Nalvek")).includes("1 unread"), "the channel's unread post");
    await (await waitForRow(page, "Chats", "Nalvek")).click();
    await message("Maintenance tonight at 22:00");
    await waitForText(page, "Only Nalvek posts here.");
    expect(await page.$(byRole("textbox", "Message"))).toBeNull();
    await waitFor(async () => !(await rowName("Nalvek")).includes("unread"), "the post read");
  });
});
