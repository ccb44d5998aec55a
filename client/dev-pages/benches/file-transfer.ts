// The file-transfer benchmark, run on the benchmark page inside the real host: the client's encrypted
// upload and download of a large file, beside a plain transfer of the same bytes through the
// host's HTTP facility (same endpoints, same three requests in flight, no encryption). Driven over
// the DevTools protocol by tests/e2e/bench/file-transfer.ts. Never part of a release build.
import { unwrap } from "../../platform/api/client";
import type { IdentityApi } from "../../platform/device/setup";
import { startPlatform } from "../../platform/start";
import { FileTransfer } from "../../files/transfer";
import { CHUNK_CIPHER_SIZE } from "../../files/transfer-format";
import { eachChunk } from "../../files/transfer-workers";

const MiB = 1024 * 1024;

interface Prepared {
  api: IdentityApi;
  userId: string;
  chatId: string;
  file: Blob;
}

let prepared: Prepared | null = null;

/** Signs in with the refresh token, opens the self chat and makes a file of random bytes. */
async function setUp(refreshToken: string, sizeMiB: number): Promise<void> {
  const platform = await startPlatform();
  await platform.bridge.storeTokens({ refreshToken });
  const api: IdentityApi = { client: platform.session.apiClient(), withSession: (call) => platform.session.withSession(call) };
  const me = await platform.session.fetchMe();
  const chat = await api.withSession(() => unwrap(api.client.post<{ id: string }>("/v1/chats/self")));
  const parts: Uint8Array<ArrayBuffer>[] = [];
  for (let i = 0; i < sizeMiB; i++) {
    const part = new Uint8Array(MiB);
    for (let at = 0; at < MiB; at += 65_536) crypto.getRandomValues(part.subarray(at, at + 65_536));
    if (i === 0) part.set(new TextEncoder().encode("%PDF-1.7\n"));
    parts.push(part);
  }
  prepared = { api, userId: me.id, chatId: chat.id, file: new Blob(parts) };
}

function ready(): Prepared {
  if (!prepared) throw new Error("set up first");
  return prepared;
}

async function seconds(work: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await work();
  return (performance.now() - start) / 1000;
}

let uploaded: { fileId: string; key: string } | null = null;

async function encryptedUpload(): Promise<number> {
  const { api, userId, chatId, file } = ready();
  const transfer = new FileTransfer({ api: () => api });
  return seconds(async () => {
    const { fileId, key } = await transfer.uploadFile(chatId, userId, file);
    let binary = "";
    for (const b of key) binary += String.fromCharCode(b);
    uploaded = { fileId, key: btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "") };
  });
}

async function encryptedDownload(): Promise<number> {
  const { api, file } = ready();
  if (!uploaded) throw new Error("upload first");
  const ref = { ...uploaded, size: file.size, kind: "application/pdf" as const };
  let size = 0;
  const time = await seconds(async () => (size = (await new FileTransfer({ api: () => api }).downloadFile(ref)).size));
  if (size !== file.size) throw new Error("the encrypted download lost bytes");
  return time;
}

let plainId = "";

async function plainUpload(): Promise<number> {
  const { api, chatId, file } = ready();
  const pieces = Math.ceil(file.size / CHUNK_CIPHER_SIZE);
  const call = <T>(work: () => ReturnType<typeof api.client.get>) => api.withSession(() => unwrap(work())) as Promise<T>;
  return seconds(async () => {
    const { fileId } = await call<{ fileId: string }>(() =>
      api.client.post("/v1/files", { body: { chatId, size: file.size, chunkSize: CHUNK_CIPHER_SIZE } }),
    );
    await eachChunk(pieces, async (index) => {
      const piece = new Uint8Array(await file.slice(index * CHUNK_CIPHER_SIZE, (index + 1) * CHUNK_CIPHER_SIZE).arrayBuffer());
      await call(() => api.client.put("/v1/files/{fileId}/chunks/{index}", { params: { fileId, index }, bytes: piece }));
    });
    await call(() => api.client.post("/v1/files/{fileId}/complete", { params: { fileId } }));
    plainId = fileId;
  });
}

async function plainDownload(): Promise<number> {
  const { api, file } = ready();
  const pieces = Math.ceil(file.size / CHUNK_CIPHER_SIZE);
  let size = 0;
  const time = await seconds(async () => {
    const parts: Blob[] = new Array<Blob>(pieces);
    await eachChunk(pieces, async (index) => {
      parts[index] = (await api.withSession(() =>
        unwrap(api.client.get("/v1/files/{fileId}/chunks/{index}", { params: { fileId: plainId, index }, parse: "blob" })),
      )) as Blob;
    });
    size = new Blob(parts).size;
  });
  if (size !== file.size) throw new Error("the plain download lost bytes");
  return time;
}

export const bench = { setUp, encryptedUpload, encryptedDownload, plainUpload, plainDownload };
