import { deflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { attachmentUpload } from "../files/attachment-upload";
import { BadFile } from "../files/errors";
import { concat, png } from "../files/fixtures";
import { createPremiumLimits } from "../files/limits";
import { prepareAttachment, type PreparedAttachment } from "../files/prepare";
import { CHUNK_PLAIN_SIZE } from "../files/transfer-format";
import { asBytes, randomBytes } from "../platform/bytes";
import type { Attachment } from "./content";
import { Computer, startPage, type Page } from "./testing/devices";
import { plaintextIn, settle, storedChunks, useDevService } from "./testing/service-fixture";
import type { HistoryEntry } from "./types";

const fixture = useDevService();

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes: Uint8Array) => {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const u32be = (n: number) => Uint8Array.of(n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
const u16le = (n: number) => Uint8Array.of(n & 255, n >>> 8);
const u32le = (n: number) => Uint8Array.of(n & 255, (n >>> 8) & 255, (n >>> 16) & 255, n >>> 24);
const text = (s: string) => new TextEncoder().encode(s);

/** A complete PNG (checksummed chunks, deflated RGB rows of a gradient) that any decoder opens. */
function realPng(w: number, h: number): Uint8Array {
  const chunk = (type: string, data: Uint8Array) => concat(u32be(data.length), text(type), data, u32be(crc32(concat(text(type), data))));
  const rows = new Uint8Array(h * (1 + 3 * w));
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) rows.set([(x * 255) / w, (y * 255) / h, 128], y * (1 + 3 * w) + 1 + 3 * x);
  }
  return concat(
    Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a),
    chunk("IHDR", concat(u32be(w), u32be(h), Uint8Array.of(8, 2, 0, 0, 0))),
    chunk("IDAT", new Uint8Array(deflateSync(rows))),
    chunk("IEND", new Uint8Array(0)),
  );
}

/** A ZIP archive with one stored file, its local header, central directory and end record. */
function realZip(name: string, content: Uint8Array): Uint8Array {
  const fileName = text(name);
  const common = concat(
    u16le(20),
    u16le(0),
    u16le(0),
    u16le(0),
    u16le(0),
    u32le(crc32(content)),
    u32le(content.length),
    u32le(content.length),
    u16le(fileName.length),
    u16le(0),
  );
  const local = concat(u32le(0x04034b50), common, fileName, content);
  const central = concat(u32le(0x02014b50), u16le(20), common, u16le(0), u16le(0), u16le(0), u32le(0), u32le(0), fileName);
  const end = concat(u32le(0x06054b50), u16le(0), u16le(0), u16le(1), u16le(1), u32le(central.length), u32le(local.length), u16le(0));
  return concat(local, central, end);
}

/** A WebM container as a voice recorder writes it: EBML header with the "webm" doc type, then a segment. */
function voiceWebm(audioBytes: number): Uint8Array {
  const ebml = concat(Uint8Array.of(0x42, 0x82, 0x84), text("webm"), Uint8Array.of(0x42, 0x87, 0x81, 4, 0x42, 0x85, 0x81, 2));
  return concat(
    Uint8Array.of(0x1a, 0x45, 0xdf, 0xa3, 0x80 | ebml.length),
    ebml,
    Uint8Array.of(0x18, 0x53, 0x80, 0x67, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff),
    randomBytes(audioBytes),
  );
}

function pdf(size: number): Uint8Array {
  const bytes = randomBytes(size);
  bytes.set(text("%PDF-1.7\n"));
  return bytes;
}

const blobOf = (bytes: Uint8Array) => new Blob([asBytes(bytes)]);
const bytesOf = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());

async function connectedPeople(prefix: string) {
  const { service, dev } = fixture;
  const run = process.pid;
  const aliceLogin = await dev.account(`${prefix}a_${run}`);
  const bobLogin = await dev.account(`${prefix}b_${run}`);
  await dev.connect(aliceLogin, bobLogin);
  const aliceKey = randomBytes(32);
  const bobKey = randomBytes(32);
  const a1 = await startPage(service, new Computer(aliceLogin, aliceKey));
  const a2 = await startPage(service, new Computer(await dev.anotherLogin(aliceLogin), aliceKey));
  const b1 = await startPage(service, new Computer(bobLogin, bobKey));
  const b2 = await startPage(service, new Computer(await dev.anotherLogin(bobLogin), bobKey));
  const pages = [a1, a2, b1, b2];
  const opened = await a1.engine.directory.openDirectChat(bobLogin.userId);
  await a1.engine.runtime.settled();
  await settle(pages);
  return { aliceLogin, a1, a2, b1, b2, pages, chatId: opened.id };
}

const arrivedOn = (page: Page, sent: HistoryEntry) => page.received.find((e) => e.messageId === sent.messageId);

describe("attachments through the messaging engine and the development service", () => {
  it("a photo, a file, an archive and a voice note reach every device intact, forward under new keys; the service holds ciphertext only", async () => {
    const { a1, a2, b1, b2, pages, chatId } = await connectedPeople("att");
    const limits = createPremiumLimits(() => a1.engine.runtime.call(null, "GET", "/v1/premium"));
    const photoBytes = realPng(96, 64);
    const reportBytes = pdf(CHUNK_PLAIN_SIZE + 70_000);
    const zipBytes = realZip("notes.txt", text("what we said we would bring\n".repeat(40)));
    const photo = await prepareAttachment(blobOf(photoBytes), "Holiday/beach.PNG", limits, "file");
    const report = await prepareAttachment(blobOf(reportBytes), "report.final.pdf", limits);
    const archive = await prepareAttachment(blobOf(zipBytes), ".notes.zip", limits);
    expect([photo, report, archive].map((p) => [p.kind, p.name])).toEqual([
      ["image/png", "beach.png"],
      ["application/pdf", "report.final.pdf"],
      ["application/zip", "notes.zip"],
    ]);

    const shares: number[] = [];
    const chat = await a1.engine.directory.getChat(chatId);
    const sent = await a1.engine.sender.sendText(
      chat,
      "from the trip",
      [
        attachmentUpload(a1.engine.files, photo, { spoiler: true }),
        attachmentUpload(a1.engine.files, report),
        attachmentUpload(a1.engine.files, archive),
      ],
      (share) => shares.push(share),
    );
    // The "Sending" figure: bytes uploaded over all files, the files one after another.
    const total = photo.size + report.size + archive.size;
    expect([...new Set(shares)]).toEqual([photo.size, photo.size + CHUNK_PLAIN_SIZE, photo.size + report.size, total].map((n) => n / total));

    const voiceBytes = voiceWebm(3_000);
    const voice: PreparedAttachment = {
      kind: "audio/webm",
      name: "voice.weba",
      data: blobOf(voiceBytes),
      size: voiceBytes.length,
      voice: true,
      dur: 2.4,
      wave: "AbC_-9".repeat(14) + "xy",
    };
    await settle(pages);
    const answer = await b1.engine.sender.sendText(await b1.engine.directory.getChat(chatId), "", [attachmentUpload(b1.engine.files, voice)]);
    await settle(pages);

    const plain = new Map<string, Uint8Array>([
      [sent.files![0]!.fileId, photoBytes],
      [sent.files![1]!.fileId, reportBytes],
      [sent.files![2]!.fileId, zipBytes],
      [answer.files![0]!.fileId, voiceBytes],
    ]);
    for (const [message, receivers] of [
      [sent, [a2, b1, b2]],
      [answer, [a1, a2, b2]],
    ] as const) {
      for (const page of receivers) {
        const arrived = arrivedOn(page, message);
        expect(arrived?.files).toEqual(message.files);
        for (const file of arrived!.files!) {
          const blob = await page.engine.files.downloadFile(file);
          expect(blob.type).toBe(file.kind);
          expect(Buffer.from(await bytesOf(blob)).equals(Buffer.from(plain.get(file.fileId)!))).toBe(true);
        }
      }
    }
    expect(sent.files!.map((f) => [f.kind, f.name, f.size, f.spoiler])).toEqual([
      ["image/png", "beach.png", photoBytes.length, true],
      ["application/pdf", "report.final.pdf", reportBytes.length, undefined],
      ["application/zip", "notes.zip", zipBytes.length, undefined],
    ]);
    expect(arrivedOn(a1, answer)?.files?.[0]).toMatchObject({ kind: "audio/webm", voice: true, dur: 2.4, wave: voice.wave, size: voice.size });

    for (const [fileId, bytes] of plain) {
      const chunks = storedChunks(fixture.service, fileId);
      expect(chunks.length).toBe(bytes.length > CHUNK_PLAIN_SIZE ? 2 : 1);
      expect(plaintextIn(chunks, bytes)).toBeNull();
    }

    // Forwarding downloads the files and sends them again under new ids and keys.
    const forwarded = await b2.engine.sender.forward(arrivedOn(b2, sent)!, await b2.engine.directory.getChat(chatId), "Alice");
    await settle(pages);
    const copies = arrivedOn(a1, forwarded)!;
    expect(copies).toMatchObject({ fwd: true, fwdName: "Alice", text: "from the trip" });
    expect(copies.files!.map((f) => [f.kind, f.name, f.size, f.spoiler])).toEqual(sent.files!.map((f) => [f.kind, f.name, f.size, f.spoiler]));
    for (const [index, copy] of copies.files!.entries()) {
      const original = sent.files![index]!;
      expect(copy.fileId).not.toBe(original.fileId);
      expect(copy.key).not.toBe(original.key);
      expect(Buffer.from(await bytesOf(await a1.engine.files.downloadFile(copy))).equals(Buffer.from(plain.get(original.fileId)!))).toBe(true);
    }

    // Deleting the voice note for everyone frees its file; a device that still shows it is told.
    await b1.engine.sender.deleteForEveryone(answer);
    await settle(pages);
    await expect(a2.engine.files.downloadFile(answer.files![0]!)).rejects.toEqual(new BadFile("This file was deleted."));
    expect(storedChunks(fixture.service, answer.files![0]!.fileId)).toEqual([]);
  });

  it("a receiver refuses a file that is not what the message says", async () => {
    const { a1, b1, pages, chatId } = await connectedPeople("bad");
    const cases = [
      [{ kind: "image/png", name: "dot.png" }, pdf(500), "This file is damaged or not what it claims to be."],
      [{ kind: "image/png", name: "wide.png" }, concat(png(9000, 100), randomBytes(200)), "This image is too large to show."],
      [{ kind: "application/pdf", name: "short.pdf", size: 400 }, pdf(300), "This file is damaged or not what it claims to be."],
    ] as const;
    for (const [claimed, bytes, message] of cases) {
      const lying: PreparedAttachment = { data: blobOf(bytes), size: bytes.length, ...claimed };
      const sent = await a1.engine.sender.sendText(await a1.engine.directory.getChat(chatId), claimed.name, [
        attachmentUpload(a1.engine.files, lying),
      ]);
      await settle(pages);
      const file = arrivedOn(b1, sent)!.files![0] as Attachment;
      await expect(b1.engine.files.downloadFile(file), claimed.name).rejects.toEqual(new BadFile(message));
    }
  });

  it("a send whose upload fails reaches nobody and leaves no entry behind", async () => {
    const { aliceLogin, a1, a2, b1, pages, chatId } = await connectedPeople("quota");
    await fixture.dev.fileLimits(aliceLogin, { quotaBytes: 1_000 });
    const uploads = [pdf(400), pdf(700)].map((bytes, n) =>
      attachmentUpload(a1.engine.files, { kind: "application/pdf", name: `${n}.pdf`, data: blobOf(bytes), size: bytes.length }),
    );
    await expect(a1.engine.sender.sendText(await a1.engine.directory.getChat(chatId), "too much", uploads)).rejects.toThrow(
      "Your file storage is full. Delete some files first.",
    );
    await settle(pages);
    for (const page of pages) expect(page.received.filter((e) => e.text === "too much")).toEqual([]);
    expect((await (await a1.vault.read()).pendingArchive.all()).size).toBe(0);
    // With room again, the same prepared file goes through.
    await fixture.dev.fileLimits(aliceLogin, { quotaBytes: null });
    const sent = await a1.engine.sender.sendText(await a1.engine.directory.getChat(chatId), "fits now", [uploads[1]!]);
    await settle(pages);
    for (const page of [a2, b1]) expect(arrivedOn(page, sent)?.files?.[0]?.name).toBe("1.pdf");
  });
});
