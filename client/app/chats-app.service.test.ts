import { afterEach, describe, expect, it } from "vitest";
import { unwrap } from "../platform/api/client";
import { lastSignOutKey, signedInKey } from "../platform/api/session";
import { randomBytes } from "../platform/bytes";
import { SignedOut } from "../platform/api/errors";
import type { Page } from "../messaging/testing/devices";
import { Computer, logOut, startPage } from "../messaging/testing/devices";
import { useDevService } from "../messaging/testing/service-fixture";
import type { Chat, ReadOutcome } from "../messaging/types";
import type { AppPage } from "./testing/app-page";
import { AppComputer, openAppPage, signIn } from "./testing/app-page";
import { accountFailed, chatsFailed, encryptionFailed } from "./texts";

const fixture = useDevService();
let people = 0;
const opened: AppPage[] = [];

afterEach(async () => {
  for (const page of opened.splice(0)) page.stop();
  await fixture.dev.faults([]);
});

/** A new account signed in on a new computer, as the sign-in page leaves it. */
async function newComputer(name: string, historyKey: Uint8Array | null = randomBytes(32)) {
  const login = await fixture.dev.account(`${name}_${process.pid}_${people++}`);
  const computer = new AppComputer(login);
  await signIn(fixture.service, computer, login, historyKey);
  return computer;
}

function open(computer: AppComputer, options: Parameters<typeof openAppPage>[2] = {}): AppPage {
  const page = openAppPage(fixture.service, computer, options);
  opened.push(page);
  return page;
}

const screenOf = (page: AppPage) => page.app.screen.value;

/** The user's chats shown, with the list loaded from the service. */
async function shellShown(page: AppPage): Promise<void> {
  await expect.poll(() => screenOf(page).kind, { timeout: 20_000 }).toBe("chats");
  await expect.poll(() => page.app.chatRows.value.some((r) => r.kind === "self"), { timeout: 20_000 }).toBe(true);
}

/** A second person, connected to the user, with a direct chat to them. */
async function peerOf(computer: AppComputer): Promise<{ peer: Page; chat: Chat; username: string }> {
  const login = await fixture.dev.account(`peer_${process.pid}_${people++}`);
  await fixture.dev.connect(login, computer.login);
  const peer = await startPage(fixture.service, new Computer(login, randomBytes(32)));
  await peer.engine.privacy.loadPrivacy();
  const chat = await peer.engine.directory.openDirectChat(computer.login.userId);
  await peer.engine.runtime.settled();
  return { peer, chat, username: login.username };
}

async function signedInWithPeer() {
  const computer = await newComputer("me");
  const page = open(computer);
  await shellShown(page);
  return { computer, page, ...(await peerOf(computer)) };
}

const rowOf = (page: AppPage, chatId: string) => page.app.chatRows.value.find((r) => r.id === chatId);

describe("the signed-in start", () => {
  it("reaches the chats as after a real sign-in: cached identity stored, signed-in flag set, the chat list from the service", async () => {
    const computer = await newComputer("start");
    const page = open(computer);
    await shellShown(page);
    expect(JSON.parse(computer.storage.getItem("cv-me")!)).toEqual({
      id: computer.login.userId,
      username: computer.login.username,
      confirmed: true,
      named: false,
    });
    expect(computer.storage.getItem(signedInKey)).toBe("1");
    expect(page.app.chatsError.value).toBeNull();
    expect(page.document.title).toBe("Nalvek");
    await expect.poll(() => page.app.planLimits.value?.["max_file_bytes"]).toBeGreaterThan(0);
    expect(page.app.prefs.value.notifyPreview).toBe("hidden");
  });

  // Each step of the start fails in turn; the screen it shows, and (where the failure passes by
  // itself) the chats once it is over.
  it.each([
    {
      step: "the account",
      rules: [{ path: "^/v1/accounts/me$", status: 503 }],
      screen: { kind: "error", message: accountFailed, retry: "by-itself" },
      recovers: true,
    },
    {
      step: "the device set-up",
      rules: [{ path: "^/v1/devices", status: 503 }],
      screen: { kind: "error", message: encryptionFailed, retry: "reload" },
      recovers: false,
    },
    { step: "the chat list", rules: [{ path: "^/v1/chats$", status: 503 }], screen: { kind: "chats" }, error: chatsFailed, recovers: true },
    { step: "the realtime channel", rules: [{ path: "^/v1/realtime", status: 503 }], screen: { kind: "chats" }, recovers: true },
    { step: "the inbox", rules: [{ path: "^/v1/messages/inbox", status: 503 }], screen: { kind: "chats" }, recovers: true },
  ])("a failure of $step shows its screen", async ({ rules, screen, error, recovers }) => {
    const computer = await newComputer("fail");
    await fixture.dev.faults(rules);
    const page = open(computer);
    await expect.poll(() => screenOf(page), { timeout: 20_000 }).toEqual(screen);
    if (error) await expect.poll(() => page.app.chatsError.value, { timeout: 20_000 }).toBe(error);
    await fixture.dev.faults([]);
    if (!recovers) return;
    await shellShown(page);
    await expect.poll(() => page.app.chatsError.value, { timeout: 20_000 }).toBeNull();
  });

  it.each([
    { step: "the host connection", options: { noHost: true } },
    { step: "the device core", options: { loadCore: () => Promise.reject(new Error("device core module could not be loaded")) } },
  ])("a failure of $step shows the encryption error with Reload and Log out", async ({ options }) => {
    const page = open(await newComputer("fail"), options);
    await expect.poll(() => screenOf(page), { timeout: 20_000 }).toEqual({ kind: "error", message: encryptionFailed, retry: "reload" });
  });

  it("a computer without the vault, one whose vault the host's key no longer opens, and a device the service does not know are lost", async () => {
    const noVault = new AppComputer(await fixture.dev.account(`novault_${process.pid}_${people++}`));
    noVault.refreshToken = noVault.login.refreshToken;
    const damaged = await newComputer("damaged");
    damaged.vaultKey = new Uint8Array(32).fill(9);
    // A device set up under an earlier session of the account: the new login does not know it.
    const moved = await newComputer("moved");
    await shellShown(open(moved));
    opened.pop()!.stop();
    moved.refreshToken = (await fixture.dev.anotherLogin(moved.login)).refreshToken;
    for (const computer of [noVault, damaged, moved]) {
      const page = open(computer);
      await expect.poll(() => screenOf(page).kind, { timeout: 20_000 }).toBe("lost");
    }

    // "Log in again": signed out and back at the start page; a new sign-in gets through.
    const page = opened.find((p) => p.bridge.refreshToken === damaged.refreshToken)!;
    await page.app.signOut("user");
    expect(page.loads).toEqual(["/"]);
    expect([damaged.refreshToken, page.platform.vault.status()]).toEqual([null, "missing"]);
    await signIn(fixture.service, damaged, await fixture.dev.anotherLogin(damaged.login), null);
    await shellShown(open(damaged));
  });

  it("signs out and goes to the start page when the service ends the session", async () => {
    const computer = await newComputer("ended");
    await logOut(fixture.service, new Computer(computer.login, new Uint8Array(32)));
    const page = open(computer);
    await expect.poll(() => page.loads, { timeout: 20_000 }).toEqual(["/"]);
    expect(computer.storage.getItem("cv-me")).toBeNull();
    expect(JSON.parse(computer.storage.getItem(lastSignOutKey)!)).toMatchObject({ reason: "ended" });
    expect(page.platform.vault.status()).toBe("missing");
  });
});

describe("deep links", () => {
  it("open the chat they name once the list has loaded, then leave the address as /chats/", async () => {
    const computer = await newComputer("link");
    const { chat } = await peerOf(computer);
    const page = open(computer, { hash: `#chat=${chat.id}` });
    await expect.poll(() => page.app.selectedChat.value?.id, { timeout: 20_000 }).toBe(chat.id);
    expect(page.address.replaced).toEqual(["/chats/"]);

    page.app.closeChat();
    const peerName = (await fixture.dev.account(`named_${process.pid}_${people++}`)).username;
    page.navigate(`#with=${peerName}`);
    await expect.poll(() => page.app.selectedChat.value?.username, { timeout: 20_000 }).toBe(peerName);
    expect(page.address.replaced).toEqual(["/chats/", "/chats/"]);
  });

  it("open a chat of the cached list before the listing answers", async () => {
    const computer = await newComputer("cached_link");
    const { chat } = await peerOf(computer);
    const first = open(computer);
    await expect.poll(() => rowOf(first, chat.id), { timeout: 20_000 }).toBeDefined();
    first.stop();
    await fixture.dev.faults([{ path: "^/v1/chats$", status: 503 }]);
    const page = open(computer, { hash: `#chat=${chat.id}` });
    await expect.poll(() => page.app.selectedChat.value?.id, { timeout: 20_000 }).toBe(chat.id);
    // The chat opened from the cache; the listing's failure may say so only after it.
    await expect.poll(() => page.app.chatsError.value, { timeout: 20_000 }).toBe(chatsFailed);
    expect([page.address.replaced, page.app.selectedChat.value?.id]).toEqual([["/chats/"], chat.id]);
  });
});

describe("hooks wired to engine events", () => {
  it("the unread total goes to the window title and the host badge; opening the chat clears it", async () => {
    const { page, peer, chat, username } = await signedInWithPeer();
    await peer.engine.sender.sendText(chat, "one");
    await peer.engine.sender.sendText(chat, "two");
    await expect.poll(() => page.document.title, { timeout: 20_000 }).toBe("(2) Nalvek");
    expect(page.bridge.badges.at(-1)).toBe(2);
    expect(rowOf(page, chat.id)).toMatchObject({ username, unread: 2, preview: "two" });
    await page.app.selectChat(chat.id);
    expect(page.document.title).toBe("Nalvek");
    expect(page.bridge.badges.at(-1)).toBe(0);
    expect(page.app.thread.value.map((e) => e.text)).toEqual(["one", "two"]);
  });

  it("a message shows a notification while the window is in the background, by the preview setting", async () => {
    const { computer, page, peer, chat, username } = await signedInWithPeer();
    const sent = async (text: string, preview = text) => {
      const before = page.bridge.notifications.length;
      await peer.engine.sender.sendText(chat, text);
      await expect.poll(() => page.app.chatRows.value.find((r) => r.id === chat.id)?.preview, { timeout: 20_000 }).toBe(preview);
      await new Promise((resolve) => setTimeout(resolve, 50));
      return page.bridge.notifications.slice(before);
    };
    expect(await sent("in front")).toEqual([]);
    page.bridge.background = true;
    expect(await sent("hidden preview")).toEqual([{ title: "New message", body: null }]);
    const peerName = `@${username}`;
    await page.app.setNotificationPreview("sender");
    expect(await sent("sender preview")).toEqual([{ title: peerName, body: null }]);
    await page.app.setNotificationPreview("full");
    expect(await sent("**full** preview", "full preview")).toEqual([{ title: peerName, body: "full preview" }]);
    await peer.engine.sender.sendText(chat, "quiet", [], undefined, { silent: true });
    expect(await sent("after the silent one")).toEqual([{ title: peerName, body: "after the silent one" }]);
    // The preview setting is the account's: the service keeps it, and the next start reads it from there.
    const account = page.platform.identityApi(null);
    const privacy = await account.withSession(() => unwrap(account.client.get<{ notificationPreview?: string }>("/v1/privacy", { query: { v: 2 } })));
    expect(privacy.notificationPreview).toBe("full");
    page.stop();
    const again = open(computer);
    await shellShown(again);
    await expect.poll(() => again.app.prefs.value.notifyPreview, { timeout: 20_000 }).toBe("full");
  });

  it("the open chat is marked read 400 ms after its newest message shows near the end, and the peer gets the receipt", async () => {
    const { page, peer, chat } = await signedInWithPeer();
    const reads: ReadOutcome[] = [];
    peer.engine.runtime.bus.on("read", (r) => void reads.push(r));
    await page.app.selectChat(chat.id);
    const message = await peer.engine.sender.sendText(chat, "read me");
    await expect.poll(() => page.app.thread.value.map((e) => e.text), { timeout: 20_000 }).toEqual(["read me"]);
    page.app.threadShown(500);
    await new Promise((resolve) => setTimeout(resolve, 600));
    expect(await (await page.platform.vault.read()).marks.get(chat.id)).toBeUndefined();
    page.app.threadShown(40);
    await expect
      .poll(async () => ((await (await page.platform.vault.read()).marks.get(chat.id)) as { read?: number } | undefined)?.read, { timeout: 5_000 })
      .toBe(message.at);
    await expect
      .poll(
        async () => {
          await peer.engine.inbox.pullInbox();
          return reads.filter((r) => r.kind === "read").map((r) => r.upTo);
        },
        { timeout: 20_000 },
      )
      .toEqual([message.at]);
  });

  it("a typing indicator from the peer shows for the chat", async () => {
    const computer = await newComputer("me");
    const page = open(computer);
    await shellShown(page);
    const typer = await newComputer("typer");
    await fixture.dev.connect(typer.login, computer.login);
    const other = open(typer);
    await shellShown(other);
    await other.app.openChatWithUsername(computer.login.username);
    const chatId = other.app.selectedChat.value!.id;
    // Indicators go out at most every 3 s, and only once both ends hold the chat's group.
    await expect
      .poll(
        () => {
          other.app.composer.setText("typing");
          return page.app.typing.value.get(chatId);
        },
        { timeout: 30_000, interval: 3_100 },
      )
      .toBe(typer.login.userId);
    expect(rowOf(page, chatId)?.typing).toBe(true);
  });
});

describe("the vault and the session", () => {
  it("a lock from another window shows the lock screen and leaves nothing decrypted; a wipe loads the start page", async () => {
    const computer = await newComputer("lock");
    const window = new BroadcastChannel("cv-vault");
    const other = new BroadcastChannel("cv-vault");
    try {
      const page = open(computer, { channel: window });
      await shellShown(page);
      const { peer, chat } = await peerOf(computer);
      await peer.engine.sender.sendText(chat, "secret");
      await expect.poll(() => page.app.chatRows.value.find((r) => r.id === chat.id)?.preview, { timeout: 20_000 }).toBe("secret");
      other.postMessage("lock");
      await expect.poll(() => screenOf(page).kind).toBe("lock");
      expect([page.app.chatRows.value, page.app.thread.value, page.app.names.value.size, page.app.vaultStatus.value]).toEqual([[], [], 0, "locked"]);
      other.postMessage("wiped");
      await expect.poll(() => page.loads).toEqual(["/"]);
    } finally {
      window.close();
      other.close();
    }
  });

  it("Log out clears the host's token, wipes the vault and loads the start page; a signed-out event does the same with its reason", async () => {
    const computer = await newComputer("out");
    const page = open(computer);
    await shellShown(page);
    await page.app.signOut();
    expect(page.loads).toEqual(["/"]);
    expect([
      computer.refreshToken,
      computer.storage.getItem("cv-me"),
      computer.storage.getItem(signedInKey),
      computer.storage.getItem(lastSignOutKey),
    ]).toEqual([null, null, null, null]);
    expect(page.platform.vault.status()).toBe("missing");

    const again = await newComputer("event");
    const second = open(again);
    await shellShown(second);
    void new SignedOut("no_token");
    await expect.poll(() => second.loads).toEqual(["/"]);
    expect(JSON.parse(again.storage.getItem(lastSignOutKey)!)).toMatchObject({ reason: "no_token" });
  });
});
