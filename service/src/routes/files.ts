import { createHash } from "node:crypto";
import { z } from "zod";
import type { App } from "../app.ts";
import type { Caller } from "../security/sessions.ts";
import { ok, signedIn, type Request, type Route } from "../http/router.ts";
import { bytes, check, parseBody, uuid } from "../http/validate.ts";
import { badRequest, conflict, forbidden, notFound, ServiceError } from "../http/errors.ts";
import { CHUNK_SIZE, MAX_FILE_BYTES_CEILING } from "../settings.ts";
import { newId } from "../security/tokens.ts";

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

interface FileRow {
  id: string;
  chat_id: string;
  owner_id: string;
  size: number;
  chunk_count: number;
  complete: number;
}

export function fileRoutes(app: App): Route[] {
  const { db, chats, limits } = app;

  const accountLimits = (accountId: string) => {
    const row = db.prepare("SELECT quota_bytes, max_file_bytes FROM users WHERE id = ?").get(accountId) as { quota_bytes: number | null; max_file_bytes: number | null };
    return { quotaBytes: row.quota_bytes ?? limits.quotaBytes, maxFileBytes: Math.min(row.max_file_bytes ?? limits.maxFileBytes, MAX_FILE_BYTES_CEILING) };
  };

  /** Files of an account and of its anonymous profiles. */
  const usage = (accountId: string) =>
    db
      .prepare("SELECT COUNT(*) AS files, COALESCE(SUM(f.size), 0) AS bytes FROM files f JOIN users u ON u.id = f.owner_id WHERE COALESCE(u.owner_id, u.id) = ?")
      .get(accountId) as { files: number; bytes: number };

  /** Refuses a new file of `size` ciphertext bytes in `chunkCount` chunks that breaks a limit. */
  const admit = (caller: Caller, size: number, chunkCount: number) => {
    const { quotaBytes, maxFileBytes } = accountLimits(caller.accountId);
    if (size - TAG * chunkCount > maxFileBytes) throw new ServiceError(413, "file_too_large", `Files can be up to ${maxFileBytes} bytes.`);
    if (usage(caller.accountId).bytes + size > quotaBytes) throw new ServiceError(413, "quota_exceeded", "Your file storage is full. Delete some files first.");
  };

  const ownUpload = (caller: Caller, fileId: string): FileRow => {
    const row = db.prepare("SELECT id, chat_id, owner_id, size, chunk_count, complete FROM files WHERE id = ?").get(fileId) as FileRow | undefined;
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
      chats.forMember(body.chatId, caller.userId);
      if (body.chunkSize !== CHUNK_SIZE) throw badRequest("bad_chunk_size", `Chunks are ${CHUNK_SIZE} bytes.`);
      const chunkCount = Math.ceil(body.size / CHUNK_SIZE);
      if (body.size - TAG * chunkCount < 1 || (body.size % CHUNK_SIZE !== 0 && body.size % CHUNK_SIZE <= TAG)) {
        throw badRequest("bad_size", "The size does not fit whole encrypted chunks.");
      }
      const id = newId();
      db.transaction(() => {
        admit(caller, body.size, chunkCount);
        db.prepare("INSERT INTO files (id, chat_id, owner_id, size, chunk_size, chunk_count, complete, created_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?)").run(
          id,
          body.chatId,
          caller.userId,
          body.size,
          CHUNK_SIZE,
          chunkCount,
          Date.now(),
        );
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
          db.prepare("INSERT INTO file_chunks (file_id, idx, data) VALUES (?, ?, ?) ON CONFLICT (file_id, idx) DO UPDATE SET data = excluded.data").run(file.id, index, data);
          return ok();
        },
        CHUNK_SIZE,
      ),
      upload: true,
    },

    signedIn("POST", "/v1/files/{fileId}/complete", (req, caller) => {
      const file = ownUpload(caller, req.params.fileId!);
      const stored = (db.prepare("SELECT COUNT(*) AS n FROM file_chunks WHERE file_id = ?").get(file.id) as { n: number }).n;
      if (stored !== file.chunk_count) throw conflict("chunks_missing", `${file.chunk_count - stored} chunks have not been uploaded yet.`);
      db.prepare("UPDATE files SET complete = 1 WHERE id = ?").run(file.id);
      return ok();
    }),

    {
      ...signedIn(
        "PUT",
        "/v1/files/{fileId}/whole",
        (req, caller) => {
          const fileId = check(uuid(), req.params.fileId, "invalid_path");
          const q = check(wholeQuery, Object.fromEntries(req.query), "invalid_query");
          chats.forMember(q.chatId, caller.userId);
          if (wholeFileId(caller.userId, q.chatId, q.nonce) !== fileId) {
            throw forbidden("file_id_mismatch", "The file id does not match its sender, chat and nonce.");
          }
          const data = octets(req);
          if (data.length <= TAG) throw badRequest("bad_size", "The file is empty.");
          db.transaction(() => {
            if (db.prepare("SELECT 1 FROM files WHERE id = ?").get(fileId)) throw conflict("file_exists", "A file with this id exists.");
            admit(caller, data.length, 1);
            db.prepare("INSERT INTO files (id, chat_id, owner_id, size, chunk_size, chunk_count, complete, created_at) VALUES (?, ?, ?, ?, ?, 1, 1, ?)").run(
              fileId,
              q.chatId,
              caller.userId,
              data.length,
              CHUNK_SIZE,
              Date.now(),
            );
            db.prepare("INSERT INTO file_chunks (file_id, idx, data) VALUES (?, 0, ?)").run(fileId, data);
          })();
          return ok();
        },
        CHUNK_SIZE,
      ),
      upload: true,
    },

    signedIn("GET", "/v1/files/{fileId}/chunks/{index}", (req, caller) => {
      const index = check(chunkIndex, req.params.index, "invalid_path");
      const row = db
        .prepare(
          `SELECT c.data FROM files f JOIN chat_members m ON m.chat_id = f.chat_id AND m.user_id = ? JOIN file_chunks c ON c.file_id = f.id AND c.idx = ?
           WHERE f.id = ? AND f.complete = 1`,
        )
        .get(caller.userId, index, req.params.fileId) as { data: Buffer } | undefined;
      if (!row) throw notFound("file_not_found", "No such file.");
      return { status: 200, bytes: row.data };
    }),

    signedIn("GET", "/v1/files/usage", (_req, caller) => {
      const used = usage(caller.accountId);
      return ok({ usedBytes: used.bytes, quotaBytes: accountLimits(caller.accountId).quotaBytes, files: used.files, deleteAllEnabled: true });
    }),

    signedIn("DELETE", "/v1/files/mine", (_req, caller) => {
      const freed = db.transaction(() => {
        const used = usage(caller.accountId);
        db.prepare("DELETE FROM files WHERE owner_id IN (SELECT id FROM users WHERE id = ? OR owner_id = ?)").run(caller.accountId, caller.accountId);
        return used;
      })();
      return ok({ files: freed.files, bytes: freed.bytes });
    }),

    signedIn("GET", "/v1/premium", (_req, caller) => ok({ values: { max_file_bytes: accountLimits(caller.accountId).maxFileBytes } })),
  ];
}
