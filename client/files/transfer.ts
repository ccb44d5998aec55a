// Uploads and downloads of encrypted files. An upload reads its chunks lazily from the file, so it
// holds only the chunks in flight; a download refuses anything that does not decrypt, does not have
// the announced type or not the announced size.
import { unwrap } from "../platform/api/client";
import { isApiError } from "../platform/api/errors";
import { fromBase64Url, type Bytes } from "../platform/bytes";
import type { IdentityApi } from "../platform/device/setup";
import { BadFile, NotAllowed } from "./errors";
import { fileOwnerOf } from "./file-owners";
import { isImageKind, kindsMatch, type Kind } from "./kinds";
import { sizeText } from "./names";
import { detectKind, dimensionsAllowed, imageSize, SNIFF_WINDOW } from "./sniff";
import {
  CHUNK_CIPHER_SIZE,
  chunkCount,
  chunkRange,
  cipherSize,
  decryptChunk,
  encryptChunk,
  FILE_KEY_SIZE,
  importFileKey,
  MAX_TRANSFER_BYTES,
  newFileKey,
  newUploadNonce,
  wholeFileId,
} from "./transfer-format";
import { transferRetry, type Sleep } from "./transfer-retry";
import { eachChunk } from "./transfer-workers";
import { msg } from "../platform/text";

export type TransferProgress = (done: number, count: number) => void;

export interface UploadedFile {
  fileId: string;
  key: Bytes;
}

/** What a download needs of an attachment. */
export interface FileRef {
  fileId: string;
  key: string;
  size: number;
  kind: Kind;
}

export interface TransferSetting {
  /** The API of the account (null) or of an anonymous profile. */
  api: (personaId: string | null) => IdentityApi;
  /** Waits between retries; tests pass their own. */
  sleep?: Sleep;
}

const TOO_LARGE_TO_SHOW = msg("This image is too large to show.");
const DELETED = msg("This file was deleted.");

export class FileTransfer {
  constructor(private readonly setting: TransferSetting) {}

  async uploadFile(
    chatId: string,
    senderId: string,
    data: Blob,
    onProgress?: TransferProgress,
    personaId: string | null = null,
  ): Promise<UploadedFile> {
    if (data.size === 0) throw new NotAllowed(msg("This file is empty."));
    if (data.size > MAX_TRANSFER_BYTES) throw new NotAllowed(msg("Files can be up to {size}."), { size: sizeText(MAX_TRANSFER_BYTES) });
    const api = this.setting.api(personaId);
    const count = chunkCount(data.size);
    if (count === 1) {
      const uploaded = await this.retry(() => this.uploadWhole(api, chatId, senderId, data));
      onProgress?.(1, 1);
      return uploaded;
    }

    const rawKey = newFileKey();
    const key = await importFileKey(rawKey);
    const started = await call<{ fileId?: string }>(api, (client) =>
      client.post("/v1/files", { body: { chatId, size: cipherSize(data.size), chunkSize: CHUNK_CIPHER_SIZE } }),
    );
    const fileId = started?.fileId ?? "";
    let done = 0;
    await eachChunk(count, async (index) => {
      const sealed = await sealChunk(data, key, fileId, index, count);
      await this.retry(() => call(api, (client) => client.put("/v1/files/{fileId}/chunks/{index}", { params: { fileId, index }, bytes: sealed })));
      onProgress?.(++done, count);
    });
    await call(api, (client) => client.post("/v1/files/{fileId}/complete", { params: { fileId } }));
    return { fileId, key: rawKey };
  }

  async downloadFile(file: FileRef, onProgress?: TransferProgress): Promise<Blob> {
    const rawKey = decodeKey(file.key);
    if (!Number.isSafeInteger(file.size) || file.size < 1 || file.size > MAX_TRANSFER_BYTES) throw new BadFile();
    const key = await importFileKey(rawKey);
    rawKey.fill(0);
    const api = this.setting.api(fileOwnerOf(file.fileId));
    const count = chunkCount(file.size);
    const chunks: Bytes[] = new Array<Bytes>(count);
    let done = 0;
    await eachChunk(count, async (index) => {
      let sealed: Blob;
      try {
        sealed = await call<Blob>(api, (client) =>
          client.get("/v1/files/{fileId}/chunks/{index}", { params: { fileId: file.fileId, index }, parse: "blob" }),
        );
      } catch (failure) {
        if (isApiError(failure, 404)) throw new BadFile(DELETED);
        throw failure;
      }
      const bytes = new Uint8Array(await (sealed ?? new Blob()).arrayBuffer());
      chunks[index] = await decryptChunk(key, file.fileId, index, index === count - 1, bytes);
      onProgress?.(++done, count);
    });

    checkContent(chunks[0]!.subarray(0, SNIFF_WINDOW), file.kind);
    const blob = new Blob(chunks, { type: file.kind });
    if (blob.size !== file.size) throw new BadFile();
    return blob;
  }

  private retry<T>(step: () => Promise<T>): Promise<T> {
    return transferRetry(step, this.setting.sleep);
  }

  // A retry repeats the whole unit: new key, new nonce and so a new id.
  private async uploadWhole(api: IdentityApi, chatId: string, senderId: string, data: Blob): Promise<UploadedFile> {
    const rawKey = newFileKey();
    const { nonce, text } = newUploadNonce();
    const fileId = await wholeFileId(senderId, chatId, nonce);
    const sealed = await encryptChunk(await importFileKey(rawKey), fileId, 0, true, new Uint8Array(await data.arrayBuffer()));
    await call(api, (client) => client.put("/v1/files/{fileId}/whole", { params: { fileId }, query: { chatId, nonce: text }, bytes: sealed }));
    return { fileId, key: rawKey };
  }
}

// The plaintext slice lives only until its chunk is sealed; retries hold just the ciphertext.
async function sealChunk(data: Blob, key: CryptoKey, fileId: string, index: number, count: number): Promise<Bytes> {
  const { start, end } = chunkRange(data.size, index);
  const plain = new Uint8Array(await data.slice(start, end).arrayBuffer());
  return encryptChunk(key, fileId, index, index === count - 1, plain);
}

function call<T = unknown>(api: IdentityApi, request: (client: IdentityApi["client"]) => ReturnType<IdentityApi["client"]["get"]>): Promise<T> {
  return api.withSession(() => unwrap(request(api.client))) as Promise<T>;
}

function decodeKey(text: string): Bytes {
  try {
    const key = fromBase64Url(text);
    if (key.length === FILE_KEY_SIZE) return key;
  } catch {
    // not base64url
  }
  throw new BadFile();
}

/** The decrypted start of the file must be what the sender declared, and an image must be showable. */
function checkContent(head: Uint8Array, kind: Kind): void {
  const detected = detectKind(head);
  if (detected === undefined || !kindsMatch(detected, kind)) throw new BadFile();
  if (!isImageKind(kind)) return;
  const dims = imageSize(head, kind);
  if (!dims || !dimensionsAllowed(dims)) throw new BadFile(TOO_LARGE_TO_SHOW);
}
