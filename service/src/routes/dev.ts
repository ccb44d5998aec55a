import { z } from "zod";
import type { App } from "../app.ts";
import { devOnly, ok, type Route } from "../http/router.ts";
import { bytes, check, parseBody, uuid } from "../http/validate.ts";
import { conflict, notFound } from "../http/errors.ts";
import { faultRule } from "../http/faults.ts";
import { newId } from "../security/tokens.ts";
import { isVersion } from "../updates/versions.ts";
import { emailAddress } from "./auth-parts.ts";

const username = z.string().regex(/^[A-Za-z0-9_]{3,32}$/, "must be 3 to 32 letters, digits or _");
const sessionBody = z.object({
  deviceName: z.string().max(100).default("Development device"),
  platform: z.string().max(50).default("Linux"),
  appVersion: z.string().max(50).default("0.1.0"),
  confirmed: z.boolean().default(true),
});
const accountBody = sessionBody.extend({ username, email: z.string().max(320).optional() });
const limitsBody = z.object({
  requestsPerMinute: z.number().int().min(1).optional(),
  uploadsInFlight: z.number().int().min(0).optional(),
  accessTokenSeconds: z.number().int().min(1).optional(),
  quotaBytes: z.number().int().min(0).optional(),
  maxFileBytes: z.number().int().min(1).optional(),
  powDifficulty: z.number().int().min(0).max(32).optional(),
  signInsPerHour: z.number().int().min(1).optional(),
  codesPerHour: z.number().int().min(1).optional(),
});
const accountFilesBody = z.object({ quotaBytes: z.number().int().min(0).nullable().optional(), maxFileBytes: z.number().int().min(1).nullable().optional() });
const releaseBody = z.object({
  target: z.string().regex(/^[a-z0-9_-]{1,32}$/),
  arch: z.string().regex(/^[a-z0-9_-]{1,32}$/),
  version: z.string().refine(isVersion, "must look like 1.2.3"),
  notes: z.string().max(10_000).optional(),
  package: bytes(48 << 20),
  /** The version the signature's trusted comment names; another value makes a mis-signed release. */
  signedVersion: z.string().max(64).optional(),
  /** Flips a byte of the package after signing, for bad-signature tests. */
  tamper: z.boolean().default(false),
});

/** Test controls: they exist only in this development service and answer only on loopback. */
export function devRoutes(app: App): Route[] {
  const { db, users, contacts, sessions, hub } = app;

  const requireAccount = (userId: string) => {
    if (!users.isAccount(userId)) throw notFound("user_not_found", "No such account.");
  };

  return [
    devOnly("POST", "/v1/dev/accounts", (req) => {
      const body = parseBody(accountBody, req.body);
      const email = body.email === undefined ? null : emailAddress(body.email);
      const { userId, tokens } = db.transaction(() => {
        if (email && users.byEmail(email)) throw conflict("email_taken", "This email already has an account.");
        const id = users.createAccount(body.username, email);
        if (!id) throw conflict("username_taken", "This username is taken.");
        return { userId: id, tokens: sessions.open(id, body) };
      })();
      return ok({ userId, username: body.username, ...tokens });
    }),

    devOnly("POST", "/v1/dev/accounts/{userId}/sessions", (req) => {
      const userId = req.params.userId!;
      requireAccount(userId);
      return ok({ userId, ...sessions.open(userId, parseBody(sessionBody, req.body)) });
    }),

    devOnly("PUT", "/v1/dev/accounts/{userId}/files", (req) => {
      const userId = req.params.userId!;
      requireAccount(userId);
      users.setFileLimits(userId, parseBody(accountFilesBody, req.body));
      return ok();
    }),

    devOnly("POST", "/v1/dev/sessions/{sessionId}/expire-access", (req) => {
      sessions.expireAccess(req.params.sessionId!);
      return ok();
    }),

    devOnly("POST", "/v1/dev/sessions/{sessionId}/confirm", (req) => {
      if (!sessions.confirm(req.params.sessionId!)) throw notFound("session_not_found", "No such session.");
      return ok();
    }),

    devOnly("GET", "/v1/dev/mailbox", (req) => {
      const { email } = check(z.object({ email: z.string().trim().min(1).max(254) }), Object.fromEntries(req.query), "invalid_query");
      return ok({ messages: app.mailbox.to(email, 100) });
    }),

    devOnly("POST", "/v1/dev/connections", (req) => {
      const { userIds } = parseBody(z.object({ userIds: z.tuple([uuid(), uuid()]) }), req.body);
      userIds.forEach(requireAccount);
      db.transaction(() => contacts.connect(userIds[0], userIds[1]))();
      return ok();
    }),

    devOnly("POST", "/v1/dev/official", (req) => {
      const { text } = parseBody(z.object({ text: z.string().min(1).max(10_000) }), req.body);
      const id = app.official.add(text, Date.now());
      hub.sendToAll({ type: "official" });
      return ok({ id });
    }),

    devOnly("PUT", "/v1/dev/chats/{chatId}/auto-delete", (req) => {
      const { seconds } = parseBody(z.object({ seconds: z.number().int().min(0) }), req.body);
      if (!app.chats.setAutoDelete(req.params.chatId!, seconds)) throw notFound("chat_not_found", "No such chat.");
      return ok();
    }),

    devOnly("PUT", "/v1/dev/limits", (req) => {
      const body = parseBody(limitsBody, req.body);
      for (const [key, value] of Object.entries(body)) if (value !== undefined) app.limits[key as keyof typeof body] = value;
      for (const limiter of [app.rate, app.signIns, app.codeSends, app.totpTries]) limiter.reset();
      return ok(app.limits);
    }),

    devOnly("PUT", "/v1/dev/faults", (req) => {
      const { rules } = parseBody(z.object({ rules: z.array(faultRule).max(50) }), req.body);
      app.faults.set(rules);
      return ok({ rules: app.faults.list() });
    }),

    devOnly("DELETE", "/v1/dev/faults", () => {
      app.faults.set([]);
      return ok();
    }),

    devOnly("POST", "/v1/dev/realtime/reset", (req) => {
      const { userId } = parseBody(z.object({ userId: uuid().optional() }), req.body);
      return ok({ closed: hub.close(userId ? { accountId: userId } : {}) });
    }),

    devOnly("POST", "/v1/dev/releases", (req) => {
      const body = parseBody(releaseBody, req.body);
      const id = newId();
      const trustedComment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:nalvek-${body.version}-${body.target}-${body.arch}\tversion:${body.signedVersion ?? body.version}`;
      const signature = app.signer.signatureFile(body.package, trustedComment);
      const stored = Buffer.from(body.package);
      if (body.tamper) stored[stored.length - 1]! ^= 0x01;
      app.releases.put({ id, target: body.target, arch: body.arch, version: body.version, notes: body.notes ?? null, pubDate: new Date().toISOString(), package: stored, signature });
      return ok({ id, url: `${app.origin()}/v1/updates/packages/${id}`, signature: Buffer.from(signature).toString("base64") });
    }),

    devOnly("DELETE", "/v1/dev/releases", () => {
      app.releases.clear();
      return ok();
    }),
  ];
}
