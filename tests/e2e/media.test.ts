// Media between two people through the real window: photos, a PDF and voice notes each way (the
// host's microphone is the engine's fake device), the viewer, saving through the host, and the
// viewer mirrored in Arabic. The other person is the client's engine in this process.
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { attachmentUpload } from "../../client/files/attachment-upload.ts";
import type { PreparedAttachment } from "../../client/files/prepare.ts";
import type { Attachment } from "../../client/messaging/content.ts";
import type { Chat, HistoryEntry } from "../../client/messaging/types.ts";
import { createAccount, signIn, type TestAccount } from "./lib/accounts.ts";
import { startDevService, type DevService } from "./lib/dev-service.ts";
import { startHost, waitFor, type Host } from "./lib/host.ts";
import { startPeer, type Peer } from "./lib/peer.ts";
import { png } from "./lib/png.ts";
import { box, waitForRole, waitForRow, waitForText } from "./lib/screen.ts";
import { startSession, type Session } from "./lib/session.ts";
import { focusWindow } from "./lib/window.ts";

let session: Session;
let service: DevService;
let host: Host;
let page: Page;
let account: TestAccount;
let peer: Peer;
let chat: Chat;
let savePath: string;
const arrived: HistoryEntry[] = [];

const pdf = Buffer.from("%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");

const prepared = (
  kind: PreparedAttachment["kind"],
  name: string,
  bytes: Uint8Array,
  extra: Partial<PreparedAttachment> = {},
): PreparedAttachment => ({
  kind,
  name,
  data: new Blob([bytes as Uint8Array<ArrayBuffer>], { type: kind }),
  size: bytes.length,
  ...extra,
});

async function peerSends(...files: PreparedAttachment[]): Promise<HistoryEntry> {
  return peer.engine.sender.sendText(
    chat,
    "",
    files.map((file) => attachmentUpload(peer.engine.files, file)),
  );
}

/** The peer's copy of the next message from the host's user that carries files. */
function peerReceives(count = arrived.length): Promise<HistoryEntry> {
  return waitFor(
    async () => {
      await peer.engine.inbox.pullInbox();
      await peer.engine.runtime.settled();
      return arrived.slice(count).find((entry) => entry.from !== peer.account.userId && entry.files?.length);
    },
    "the message at the other person",
    60_000,
  );
}

const bytesOf = async (blob: Blob) => Buffer.from(await blob.arrayBuffer());

beforeAll(async () => {
  session = await startSession();
  service = await startDevService();
  savePath = join(session.home, "saved-file");
  host = await startHost(session, [], {
    NALVEK_DEV_API_ORIGIN: service.origin,
    NALVEK_DEV_CA_FILE: service.caFile,
    NALVEK_TEST_SAVE_PATH: savePath,
    // The engine's own microphone, a beep, allowed without asking (development builds pass these on).
    QTWEBENGINE_CHROMIUM_FLAGS: "--use-fake-device-for-media-stream --use-fake-ui-for-media-stream",
  });
  await host.page();
  await focusWindow(session);
  account = await createAccount(service, "media_me");
  // Signed in as after a real sign-up: with a history key, so what arrives is kept across reloads.
  page = await signIn(host, account, new Uint8Array(randomBytes(32)));
  // A first start asks for the profile name before the chats show.
  await (await waitForRole(page, "textbox", "First name", 60_000)).type("Sam");
  await (await waitForRole(page, "button", "Continue")).click();
  // The chats show once this device is set up, so the other person's chat has it in its group.
  await waitForRole(page, "navigation", "Chats", 60_000);
  peer = await startPeer(service, "media_maria", account);
  peer.engine.runtime.bus.on("message", (entry: HistoryEntry) => void arrived.push(entry));
  chat = await peer.chatWith(account.userId);
  await peer.send(chat, "Photos from the trip");
  await (await waitForRow(page, "Chats", peer.account.username)).click();
  // The window is in the chat's group and its thread shows what arrives.
  await waitForText(page, "Photos from the trip", 60_000);
}, 180_000);

afterAll(async () => {
  await host?.stop();
  await service?.stop();
  await session?.close();
});

describe("media from the other person", () => {
  test("an album of two photos opens in the viewer, which counts, moves and saves through the host", async () => {
    const red = png(64, 48, [200, 30, 30]);
    await peerSends(
      prepared("image/png", "red.png", red, { w: 64, h: 48 }),
      prepared("image/png", "blue.png", png(64, 48, [30, 30, 200]), { w: 64, h: 48 }),
    );
    await waitForRole(page, "group", "Album of 2 photos", 60_000);
    await waitFor(async () => (await page.$$("::-p-aria([name='Open photo'][role='button'])")).length === 2, "both photos loaded");
    await (await waitForRole(page, "button", "Open photo")).click();
    const viewer = await waitForRole(page, "dialog", "Photo");
    await waitForRole(page, "img", "Photo");
    expect(await viewer.evaluate((e) => (e as HTMLElement).innerText)).toContain("1 of 2");
    await page.keyboard.press("ArrowRight");
    await waitFor(async () => (await viewer.evaluate((e) => (e as HTMLElement).innerText)).includes("2 of 2"), "the second photo");
    await page.keyboard.press("ArrowLeft");
    await (await waitForRole(page, "button", "Download")).click();
    await waitFor(() => {
      try {
        return readFileSync(savePath).equals(Buffer.from(red));
      } catch {
        return false;
      }
    }, "the photo saved");
    await page.keyboard.press("Escape");
    await waitFor(async () => (await page.$("::-p-aria([name='Photo'][role='dialog'])")) === null, "the viewer to close");
  });

  test("a PDF shows as a card and its Download saves the file through the host", async () => {
    await peerSends(prepared("application/pdf", "trip plan.pdf", pdf));
    const card = await waitForRole(page, "group", "trip plan.pdf", 60_000);
    expect(await card.evaluate((e) => (e as HTMLElement).innerText)).toMatch(/pdf/);
    await (await card.$("::-p-aria([name='Download'][role='button'])"))!.click();
    await waitFor(() => {
      try {
        return readFileSync(savePath).equals(pdf);
      } catch {
        return false;
      }
    }, "the PDF saved");
  });
});

describe("voice notes", () => {
  let recorded: Attachment;
  let recordedBytes: Buffer;

  test("one recorded hands-free in the window arrives at the other person as a WebM voice note", async () => {
    const count = arrived.length;
    await (await waitForRole(page, "button", "Record voice message")).click();
    await waitForRole(page, "group", "Recording");
    await new Promise((resolve) => setTimeout(resolve, 1_800));
    await (await waitForRole(page, "button", "Send voice message")).click();
    const message = await peerReceives(count);
    recorded = message.files![0]!;
    expect(recorded).toMatchObject({ kind: "audio/webm", name: "voice.weba", voice: true });
    expect(recorded.dur).toBeGreaterThanOrEqual(1.5);
    expect(recorded.wave).toMatch(/^[A-Za-z0-9_-]{86}$/);
    recordedBytes = await bytesOf(await peer.engine.files.downloadFile(recorded));
    expect(recordedBytes.length).toBe(recorded.size);
    // The sender's own bubble plays from what it sent.
    await waitForRole(page, "group", `Voice message, 0:0${Math.floor(recorded.dur!)}`);
  });

  test("one from the other person plays in the window, and its speed changes", async () => {
    const { voice, dur, wave } = recorded;
    await peerSends(prepared("audio/webm", "voice.weba", recordedBytes, { voice, dur, wave }));
    await waitFor(async () => (await page.$$("::-p-aria([name='Play voice message'][role='button'])")).length === 2, "the second voice note");
    const buttons = await page.$$("::-p-aria([name='Play voice message'][role='button'])");
    await buttons.at(-1)!.click();
    await waitForRole(page, "button", "Pause voice message", 30_000);
    await (await waitForRole(page, "button", "Playback speed 1×")).click();
    await waitForRole(page, "button", "Playback speed 1.5×");
  });
});

describe("sending from the window", () => {
  test("a photo and a PDF chosen in the composer arrive at the other person, the photo as a JPEG", async () => {
    const folder = session.home;
    const photoPath = join(folder, "beach.png");
    const pdfPath = join(folder, "notes.pdf");
    const { writeFileSync } = await import("node:fs");
    writeFileSync(photoPath, png(300, 200, [20, 160, 90]));
    writeFileSync(pdfPath, pdf);
    const count = arrived.length;
    const [chooser] = await Promise.all([page.waitForFileChooser(), (await waitForRole(page, "button", "Attach files")).click()]);
    await chooser.accept([photoPath, pdfPath]);
    const sheet = await waitForRole(page, "dialog", "2 Files");
    expect(await sheet.$("::-p-aria([name='Send files'][role='form'])")).not.toBeNull();
    await (await sheet.$("::-p-aria([name='Send'][role='button'])"))!.click();
    const message = await peerReceives(count);
    expect(message.files!.map((f) => [f.kind, f.name])).toEqual([
      ["image/jpeg", "photo.jpg"],
      ["application/pdf", "notes.pdf"],
    ]);
    expect(await bytesOf(await peer.engine.files.downloadFile(message.files![1]!))).toEqual(pdf);
  });
});

describe("Arabic", () => {
  test("mirrors the viewer: previous on the right, and the left arrow goes on", async () => {
    await page.evaluate(() => localStorage.setItem("cv-appearance", JSON.stringify({ lang: "ar" })));
    try {
      await page.reload();
      const catalogue = JSON.parse(readFileSync(new URL("../../client/locales/ar.json", import.meta.url), "utf8")) as Record<string, string>;
      await (await waitForRow(page, catalogue["Chats"]!, peer.account.username)).click();
      const open = catalogue["Open photo"]!;
      await waitFor(async () => (await page.$$(`::-p-aria([name=${JSON.stringify(open)}][role='button'])`)).length >= 2, "the photos");
      await (await page.$(`::-p-aria([name=${JSON.stringify(open)}][role='button'])`))!.click();
      await waitForRole(page, "dialog", catalogue["Photo"]);
      const previous = await box(await waitForRole(page, "button", catalogue["Previous photo"]));
      const next = await box(await waitForRole(page, "button", catalogue["Next photo"]));
      expect(previous.x).toBeGreaterThan(next.x);
      // Digits as the page's own engine writes Arabic numbers (its locale data may differ from Node's).
      const [one, two] = await page.evaluate(() => [1, 2].map((n) => new Intl.NumberFormat("ar").format(n)));
      const count = (n: number) => catalogue["{n} of {total}"]!.replace("{n}", n === 1 ? one! : two!).replace("{total}", two!);
      const viewerText = () => page.evaluate(() => (document.querySelector("dialog[open]") as HTMLElement).innerText);
      expect(await viewerText()).toContain(count(1));
      await page.keyboard.press("ArrowLeft");
      await waitFor(async () => (await viewerText()).includes(count(2)), "the second photo");
      await page.keyboard.press("Escape");
    } finally {
      await page.evaluate(() => localStorage.setItem("cv-appearance", JSON.stringify({})));
      await page.reload();
    }
  });
});
