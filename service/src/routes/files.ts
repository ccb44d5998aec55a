import { createHash } from "node:crypto";
import { z } from "zod";
import type { App } from "../app.ts";
import type { Caller } from "../security/sessions.ts";
import { ok, signedIn, type Request, type Route } from "../http/router.ts";
import { bytes, check, parseBody, uuid } from "../http/validate.ts";
import { badRequest, conflict, forbidden, notFound, ServiceError } from "../http/errors.ts";
import { CHUNK_SIZE, MAX_FILE_BYTES_CEILING } from "../settings.ts";
import { newId } from "../security/tokens.ts";
import type { FileRow } from "../store/files.ts";
import { memberChat } from "./lookups.ts";

const TAG = 16;
const WHOLE_LABEL = Buffer.from("nalvek whole file v1", "utf8");

const startBody = z.object({ chatId: uuid(), size: z.number().int().min(TAG + 1), chunkSize: z.number().int() });
const wholeQuery = z.object({ chatId: uuid(), nonce: bytes(16, 16) });
const chunkIndex = z.coerce.number().int().min(0).max(1_100);

const uuidBytes = (id: string) => Buffer.from(id.replace(/-/g, ""), "hex");

/** The id a single-chunk upload must carry: bound to its sender, its chat and its nonce. */
export function wholeFileId(userId: string, chatId: string, nonce: Buffer): string {
  const d = createHash("sha256").update(Buffer.concat([WHOLE_LABEL, uuidBytes(userId), uuidBytes(chatId), nonce])).digest().subarray(0, 16);
  d[6] = (d[6]! & 0x0f) | 0x40;
  d[8] = (d[8]! & 0x3f) | 0x80;
  const h = d.toString("hex");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function fileRoutes(app: App): Route[] {
  const { db, files, limits } = app;

  const accountLimits = (accountId: string) => {
    const own = app.users.fileLimits(accountId);
    return { quotaBytes: own.quotaBytes ?? limits.quotaBytes, maxFileBytes: Math.min(own.maxFileBytes ?? limits.maxFileBytes, MAX_FILE_BYTES_CEILING) };
  };

  /** Refuses a new file of `size` ciphertext bytes in `chunkCount` chunks that breaks a limit. */
  const admit = (caller: Caller, size: number, chunkCount: number) => {
    const { quotaBytes, maxFileBytes } = accountLimits(caller.accountId);
    if (size - TAG * chunkCount > maxFileBytes) throw new ServiceError(413, "file_too_large", `Files can be up to ${maxFileBytes} bytes.`);
    if (files.usage(caller.accountId).bytes + size > quotaBytes) throw new ServiceError(413, "quota_exceeded", "Your file storage is full. Delete some files first.");
  };

  const ownUpload = (caller: Caller, fileId: string): FileRow => {
    const row = files.get(fileId);
    if (!row || row.owner_id !== caller.userId) throw notFound("file_not_found", "No such file.");
    if (row.complete === 1) throw conflict("file_complete", "This upload is already complete.");
    return row;
  };

  const octets = (req: Request) => {
    if (!/^application\/octet-stream\b/.test(req.headers["content-type"] ?? "")) throw badRequest("bad_content_type", "Send the chunk as application/octet-stream.");
    return req.body;
  };

  return [
    signedIn("POST", "/v1/files", (req, caller) => {
      const body = parseBody(startBody, req.body);
      memberChat(app, body.chatId, caller.userId);
      if (body.chunkSize !== CHUNK_SIZE) throw badRequest("bad_chunk_size", `Chunks are ${CHUNK_SIZE} bytes.`);
      const chunkCount = Math.ceil(body.size / CHUNK_SIZE);
      if (body.size - TAG * chunkCount < 1 || (body.size % CHUNK_SIZE !== 0 && body.size % CHUNK_SIZE <= TAG)) {
        throw badRequest("bad_size", "The size does not fit whole encrypted chunks.");
      }
      const id = newId();
      db.transaction(() => {
        admit(caller, body.size, chunkCount);
        files.start({ id, chatId: body.chatId, ownerId: caller.userId, size: body.size, chunkSize: CHUNK_SIZE, chunkCount }, Date.now());
      })();
      return ok({ fileId: id });
    }),

    {
      ...signedIn(
        "PUT",
        "/v1/files/{fileId}/chunks/{index}",
        (req, caller) => {
          const file = ownUpload(caller, req.params.fileId!);
          const index = check(chunkIndex, req.params.index, "invalid_path");
          if (index >= file.chunk_count) throw badRequest("bad_chunk_index", `This file has ${file.chunk_count} chunks.`);
          const expected = index < file.chunk_count - 1 ? CHUNK_SIZE : file.size - CHUNK_SIZE * (file.chunk_count - 1);
          const data = octets(req);
          if (data.length !== expected) throw badRequest("bad_chunk_size", `Chunk ${index} must hold ${expected} bytes.`);
          files.putChunk(file.id, index, data);
          return ok();
        },
        CHUNK_SIZE,
      ),
      upload: true,
    },

    signedIn("POST", "/v1/files/{fileId}/complete", (req, caller) => {
      const file = ownUpload(caller, req.params.fileId!);
      const stored = files.storedChunks(file.id);
      if (stored !== file.chunk_count) throw conflict("chunks_missing", `${file.chunk_count - stored} chunks have not been uploaded yet.`);
      files.complete(file.id);
      return ok();
    }),

    {
      ...signedIn(
        "PUT",
        "/v1/files/{fileId}/whole",
        (req, caller) => {
          const fileId = check(uuid(), req.params.fileId, "invalid_path");
          const q = check(wholeQuery, Object.fromEntries(req.query), "invalid_query");
          memberChat(app, q.chatId, caller.userId);
          if (wholeFileId(caller.userId, q.chatId, q.nonce) !== fileId) {
            throw forbidden("file_id_mismatch", "The file id does not match its sender, chat and nonce.");
          }
          const data = octets(req);
          if (data.length <= TAG) throw badRequest("bad_size", "The file is empty.");
          db.transaction(() => {
            if (files.get(fileId)) throw conflict("file_exists", "A file with this id exists.");
            admit(caller, data.length, 1);
            files.putWhole({ id: fileId, chatId: q.chatId, ownerId: caller.userId, size: data.length, chunkSize: CHUNK_SIZE, chunkCount: 1 }, data, Date.now());
          })();
          return ok();
        },
        CHUNK_SIZE,
      ),
      upload: true,
    },

    signedIn("GET", "/v1/files/{fileId}/chunks/{index}", (req, caller) => {
      const index = check(chunkIndex, req.params.index, "invalid_path");
      const bytes = files.chunkFor(caller.userId, req.params.fileId!, index);
      if (!bytes) throw notFound("file_not_found", "No such file.");
      return { status: 200, bytes };
    }),

    signedIn("GET", "/v1/files/usage", (_req, caller) => {
      const used = files.usage(caller.accountId);
      return ok({ usedBytes: used.bytes, quotaBytes: accountLimits(caller.accountId).quotaBytes, files: used.files, deleteAllEnabled: true });
    }),

    signedIn("DELETE", "/v1/files/mine", (_req, caller) => {
      const freed = db.transaction(() => {
        const used = files.usage(caller.accountId);
        files.deleteAllOf(caller.accountId);
        return used;
      })();
      return ok({ files: freed.files, bytes: freed.bytes });
    }),

    signedIn("GET", "/v1/premium", (_req, caller) => ok({ values: { max_file_bytes: accountLimits(caller.accountId).maxFileBytes } })),
  ];
}
