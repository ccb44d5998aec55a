import { mkdtempSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it, vi } from "vitest";
import { attachmentUpload } from "../../files/attachment-upload";
import { ascii, concat, png } from "../../files/fixtures";
import { encodeWave, waveformOf } from "../../files/waveform";
import { Computer, DevControls, startPage, type Page } from "../../messaging/testing/devices";
import type { HistoryEntry } from "../../messaging/types";
import { randomBytes } from "../../platform/bytes";
import { startDevService, type DevService } from "../../platform/testing/dev-service";
import { loadNodeCore } from "../../platform/testing/node-core";
import { photoReaction } from "./echo";
import { readState } from "./state-file";

const dataDir = mkdtempSync(join(tmpdir(), "nalvek-demo-"));
const statePath = join(dataDir, "demo-contact.state");
const started: DevService[] = [];
afterAll(async () => {
  await Promise.all(started.map((service) => service.stop()));
  rmSync(dataDir, { recursive: true, force: true });
});

async function serviceWithDemo(): Promise<DevService> {
  const service = await startDevService({ dataDir, args: ["--demo"] });
  started.push(service);
  return service;
}

/** Reads the person's inbox until an entry from echo matches. */
async function answerFrom(page: Page, echoId: string, match: (entry: HistoryEntry) => boolean): Promise<HistoryEntry> {
  let found: HistoryEntry | undefined;
  await vi.waitFor(
    async () => {
      await page.engine.inbox.pullInbox();
      await page.engine.runtime.settled();
      found = page.received.find((entry) => entry.from === echoId && match(entry));
      expect(found).toBeDefined();
    },
    { timeout: 30_000, interval: 250 },
  );
  return found!;
}

interface Db {
  prepare(sql: string): { get(): { packages: number } };
  close(): void;
}

/** Whether echo's device is registered with key packages, read from the service's database with its own driver. */
function echoIsReady(): boolean {
  const Database = createRequire(join(import.meta.dirname, "../../../service/package.json"))("better-sqlite3") as new (
    path: string,
    options: object,
  ) => Db;
  const db = new Database(join(dataDir, "service.sqlite"), { readonly: true, fileMustExist: true });
  try {
    const sql =
      "SELECT count(*) AS packages FROM key_packages JOIN devices ON devices.id = key_packages.device_id JOIN users ON users.id = devices.user_id WHERE users.username = 'echo'";
    return db.prepare(sql).get().packages > 0;
  } finally {
    db.close();
  }
}

const webm = concat(Uint8Array.of(0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x82, 0x84), ascii("webm"), new Uint8Array(400));

describe("the demo contact", () => {
  it("takes a message request, answers texts, photos and voice notes, and keeps its chat across restarts", { timeout: 180_000 }, async () => {
    await loadNodeCore();
    let service = await serviceWithDemo();
    const person = await new DevControls(service).account(`demo_${process.pid}`);
    const computer = new Computer(person, randomBytes(32));
    let page = await startPage(service, computer);
    await vi.waitFor(() => expect(echoIsReady()).toBe(true), { timeout: 30_000, interval: 250 });
    const chat = await page.engine.directory.openChatWithUsername("echo");
    await page.engine.runtime.settled();
    const echoId = chat.peer!.id;

    const text = await page.engine.sender.sendText(chat, "Hello, *echo*!");
    const answer = await answerFrom(page, echoId, (entry) => entry.reply?.id === text.messageId);
    expect(answer).toMatchObject({
      chatId: chat.id,
      text: "Hello, *echo*!",
      reply: { id: text.messageId, from: person.userId, text: "Hello, *echo*!" },
    });
    expect(await page.engine.directory.isConnected(echoId)).toBe(true);

    const photo = png(64, 48);
    const photoUpload = attachmentUpload(page.engine.files, {
      kind: "image/png",
      name: "photo.png",
      data: new Blob([photo]),
      size: photo.length,
      w: 64,
      h: 48,
    });
    const photoMessage = await page.engine.sender.sendText(chat, "", [photoUpload]);
    const reaction = await answerFrom(page, echoId, (entry) => entry.op?.kind === "react");
    expect(reaction.op).toEqual({ target: photoMessage.messageId, kind: "react", emoji: photoReaction, on: true });

    const voice = {
      kind: "audio/webm",
      name: "voice.weba",
      data: new Blob([webm]),
      size: webm.length,
      voice: true,
      dur: 1.5,
      wave: encodeWave(waveformOf([0.2, 0.9, 0.4])),
    } as const;
    const voiceMessage = await page.engine.sender.sendText(chat, "", [attachmentUpload(page.engine.files, voice)]);
    const voiceBack = await answerFrom(page, echoId, (entry) => entry.reply?.id === voiceMessage.messageId);
    expect(voiceBack.files).toEqual([expect.objectContaining({ kind: "audio/webm", voice: true, dur: 1.5, size: webm.length })]);
    expect(voiceBack.files![0]!.fileId).not.toBe(voiceMessage.files![0]!.fileId);

    // Its state is its owner's alone, and a restart of the service (and with it of echo) keeps the chat.
    expect(statSync(statePath).mode & 0o077).toBe(0);
    const before = readState(statePath)!;
    await service.stop();
    service = await serviceWithDemo();
    page = await startPage(service, computer);
    const again = await page.engine.sender.sendText(await page.engine.directory.getChat(chat.id), "Still there?");
    const later = await answerFrom(page, echoId, (entry) => entry.reply?.id === again.messageId);
    expect(later).toMatchObject({ chatId: chat.id, text: "Still there?" });
    expect(readState(statePath)!.login).toMatchObject({ userId: before.login.userId, sessionId: before.login.sessionId });
  });
});
