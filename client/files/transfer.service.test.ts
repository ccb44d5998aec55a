import { randomFillSync as randomFill } from "node:crypto";
import { describe, expect, it } from "vitest";
import { asBytes, randomBytes } from "../platform/bytes";
import { Computer, startPage } from "../messaging/testing/devices";
import { plaintextIn, settle, storedChunks, useDevService } from "../messaging/testing/service-fixture";
import type { Attachment } from "../messaging/content";
import { attachmentUpload } from "./attachment-upload";
import { BadFile } from "./errors";
import { png } from "./fixtures";
import type { PreparedAttachment } from "./prepare";
import { canDeleteAll, deleteAllFiles, readStorageUsage } from "./storage";
import { CHUNK_PLAIN_SIZE, cipherSize } from "./transfer-format";

const fixture = useDevService();

function prepared(kind: PreparedAttachment["kind"], name: string, bytes: Uint8Array): PreparedAttachment {
  return { kind, name, data: new Blob([asBytes(bytes)]), size: bytes.length };
}

describe("files between two people through the development service", () => {
  it("a 10 MiB and a 100-byte file arrive intact, the service holds only ciphertext, and deleted files say so", async () => {
    const run = process.pid;
    const aliceLogin = await fixture.dev.account(`fa_${run}`);
    const bobLogin = await fixture.dev.account(`fb_${run}`);
    await fixture.dev.connect(aliceLogin, bobLogin);
    const alice = await startPage(fixture.service, new Computer(aliceLogin, randomBytes(32)));
    const bob = await startPage(fixture.service, new Computer(bobLogin, randomBytes(32)));
    const pages = [alice, bob];
    const opened = await alice.engine.directory.openDirectChat(bobLogin.userId);
    await alice.engine.runtime.settled();
    await settle(pages);
    const chat = await alice.engine.directory.getChat(opened.id);

    const big = new Uint8Array(randomFill(Buffer.alloc(10 * 1024 * 1024)));
    big.set(new TextEncoder().encode("%PDF-1.7\n"));
    const small = new Uint8Array(100);
    small.set(png(64, 48));
    const shares: number[] = [];
    const sent = await alice.engine.sender.sendText(
      chat,
      "two files",
      [attachmentUpload(alice.engine.files, prepared("application/pdf", "report.pdf", big)), attachmentUpload(alice.engine.files, prepared("image/png", "dot.png", small), { spoiler: true })],
      (share) => shares.push(share),
    );
    expect(shares.at(-1)).toBe(1);
    expect(shares).toEqual([...shares].sort((a, b) => a - b));
    await settle(pages);

    const arrived = bob.received.find((e) => e.messageId === sent.messageId);
    expect(arrived?.files?.map((f) => [f.kind, f.name, f.size, f.w, f.h, f.spoiler])).toEqual([
      ["application/pdf", "report.pdf", big.length, undefined, undefined, undefined],
      ["image/png", "dot.png", 100, undefined, undefined, true],
    ]);
    const [bigFile, smallFile] = arrived!.files as [Attachment, Attachment];
    const progress: string[] = [];
    const bigBlob = await bob.engine.files.downloadFile(bigFile, (d, n) => progress.push(`${d}/${n}`));
    expect(progress).toEqual(["1/3", "2/3", "3/3"]);
    expect(Buffer.from(await bigBlob.arrayBuffer()).equals(Buffer.from(big))).toBe(true);
    const smallBlob = await bob.engine.files.downloadFile(smallFile);
    expect(smallBlob.type).toBe("image/png");
    expect([...new Uint8Array(await smallBlob.arrayBuffer())]).toEqual([...small]);

    // What the service stored: ciphertext of the announced sizes, none of the plaintext in it.
    const bigChunks = storedChunks(fixture.service, bigFile.fileId);
    expect(bigChunks.map((c) => c.length)).toEqual([4_194_304, 4_194_304, big.length - 2 * CHUNK_PLAIN_SIZE + 16]);
    expect(bigChunks.reduce((n, c) => n + c.length, 0)).toBe(cipherSize(big.length));
    const [smallChunk] = storedChunks(fixture.service, smallFile.fileId);
    expect(smallChunk!.length).toBe(116);
    expect(plaintextIn(bigChunks, big)).toBeNull();
    expect(plaintextIn([smallChunk!], small)).toBeNull();

    // Deleting all her files frees them; Bob is told the file is gone.
    const aliceApi = alice.engine.runtime.clientOf(null);
    const before = await readStorageUsage(aliceApi);
    expect(before).toMatchObject({ files: 2, usedBytes: cipherSize(big.length) + 116, deleteAllEnabled: true });
    expect(canDeleteAll(before)).toBe(true);
    let emptied = 0;
    expect(await deleteAllFiles(aliceApi, () => emptied++)).toBe("Deleted 2 and freed 10.0 MB.");
    expect(emptied).toBe(1);
    expect(await readStorageUsage(aliceApi)).toMatchObject({ files: 0, usedBytes: 0 });
    await expect(bob.engine.files.downloadFile(smallFile)).rejects.toEqual(new BadFile("This file was deleted."));
  });
});
