import { createServer, type Server } from "node:https";
import type { IncomingMessage, ServerResponse } from "node:http";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { WebSocketServer } from "ws";
import { openDatabase } from "./store/database.ts";
import { Hub } from "./realtime/hub.ts";
import { acceptRealtime } from "./realtime/channel.ts";
import { Sessions, type Caller } from "./security/sessions.ts";
import { SessionStore } from "./store/sessions.ts";
import { Users } from "./store/users.ts";
import { Contacts } from "./store/contacts.ts";
import { Chats } from "./store/chats.ts";
import { Devices } from "./store/devices.ts";
import { Inbox } from "./store/inbox.ts";
import { Messages } from "./store/messages.ts";
import { Archive } from "./store/archive.ts";
import { Profiles } from "./store/profiles.ts";
import { Files } from "./store/files.ts";
import { Releases } from "./store/releases.ts";
import { OfficialPosts } from "./store/official.ts";
import { Challenges } from "./store/challenges.ts";
import { SignInFlows } from "./store/flows.ts";
import { Codes } from "./store/codes.ts";
import { HistorySeals } from "./store/seals.ts";
import { PasswordFlows } from "./store/password-flows.ts";
import { Reauth } from "./store/reauth.ts";
import { Authenticators } from "./store/authenticators.ts";
import { Mailbox } from "./store/mailbox.ts";
import { Mailer } from "./mail.ts";
import { PasswordServer } from "./security/opaque.ts";
import { SecurityEvents } from "./store/security-events.ts";
import { KeyRequests } from "./store/key-requests.ts";
import { EmailChanges } from "./store/email-changes.ts";
import { AccountRemoval } from "./store/account-removal.ts";
import { CLAIMS_PER_HOUR, DEFAULT_LIMITS, AUTHENTICATOR_TRIES, AUTHENTICATOR_TRIES_WINDOW_MS } from "./settings.ts";
import { UpdateSigner } from "./updates/minisign.ts";
import { Faults } from "./http/faults.ts";
import { RateLimiter } from "./security/rate.ts";
import { admitAnyone, admitCaller } from "./security/admission.ts";
import { loadOrCreateTls } from "./security/certificates.ts";
import { Router, type Reply } from "./http/router.ts";
import { ServiceError } from "./http/errors.ts";
import { parseTarget } from "./http/target.ts";
import { allRoutes } from "./routes/index.ts";
import { startExpirySweep } from "./expiry.ts";
import type { App } from "./app.ts";

export interface ServiceOptions {
  dataDir: string;
  /** 0 picks any free port. */
  port: number;
}

export interface RunningService {
  origin: string;
  caPath: string;
  /** The release-signing public key as the updater is configured with it. */
  updateKey: string;
  app: App;
  close(): Promise<void>;
}

const LOOPBACK = "127.0.0.1";
const HOUR_MS = 3_600_000;

export function isLoopback(address: string | undefined): boolean {
  return address === "127.0.0.1" || address === "::1" || address === "::ffff:127.0.0.1";
}

function send(res: ServerResponse, reply: Reply): void {
  const headers: Record<string, string | number> = { "Cache-Control": "no-store", ...reply.headers };
  if (reply.bytes) {
    headers["Content-Type"] ??= "application/octet-stream";
    headers["Content-Length"] = reply.bytes.length;
    res.writeHead(reply.status, headers).end(reply.bytes);
  } else if (reply.json !== undefined) {
    const body = Buffer.from(JSON.stringify(reply.json));
    headers["Content-Type"] = "application/json";
    headers["Content-Length"] = body.length;
    res.writeHead(reply.status, headers).end(body);
  } else {
    res.writeHead(reply.status, headers).end();
  }
}

function errorReply(e: ServiceError): Reply {
  const error: Record<string, unknown> = { code: e.code, message: e.message };
  if (e.extra.remaining !== undefined) error.remaining = e.extra.remaining;
  const headers: Record<string, string> = {};
  if (e.extra.retryAfter !== undefined) headers["Retry-After"] = String(e.extra.retryAfter);
  if (e.extra.closeConnection) headers.Connection = "close";
  return { status: e.status, json: { error }, headers };
}

function readBody(req: IncomingMessage, max: number): Promise<Buffer> {
  const tooLarge = () => new ServiceError(413, "too_large", `The request body can be up to ${max} bytes.`, { closeConnection: true });
  const declared = Number(req.headers["content-length"] ?? 0);
  if (declared > max) return Promise.reject(tooLarge());
  return new Promise((done, fail) => {
    const parts: Buffer[] = [];
    let size = 0;
    const collect = (chunk: Buffer) => {
      size += chunk.length;
      if (size <= max) return void parts.push(chunk);
      // the rest is not kept; the answer goes out before the connection closes
      req.off("data", collect);
      fail(tooLarge());
    };
    req.on("data", collect);
    req.on("end", () => done(Buffer.concat(parts)));
    req.on("error", fail);
  });
}

export async function startService(options: ServiceOptions): Promise<RunningService> {
  const dataDir = resolve(options.dataDir);
  mkdirSync(dataDir, { recursive: true });
  const tls = await loadOrCreateTls(dataDir);
  const db = openDatabase(join(dataDir, "service.sqlite"));
  const limits = { ...DEFAULT_LIMITS };
  const users = new Users(db);
  const devices = new Devices(db);
  const hub = new Hub(devices);
  const mailbox = new Mailbox(db);
  let origin = "";
  const app: App = {
    db,
    hub,
    sessions: new Sessions(new SessionStore(db), users, devices, () => limits.accessTokenSeconds, (sessionId) => hub.close({ sessionId })),
    users,
    contacts: new Contacts(db),
    chats: new Chats(db, users),
    devices,
    inbox: new Inbox(db),
    messages: new Messages(db),
    archive: new Archive(db),
    profiles: new Profiles(db),
    files: new Files(db),
    releases: new Releases(db),
    official: new OfficialPosts(db),
    limits,
    signer: UpdateSigner.loadOrCreate(dataDir),
    faults: new Faults(),
    rate: new RateLimiter(() => limits.requestsPerMinute),
    claims: new RateLimiter(() => CLAIMS_PER_HOUR, HOUR_MS),
    challenges: new Challenges(db),
    flows: new SignInFlows(db),
    codes: new Codes(db),
    seals: new HistorySeals(db),
    passwordFlows: new PasswordFlows(db),
    reauth: new Reauth(db),
    authenticators: new Authenticators(db),
    mailbox,
    mailer: new Mailer(mailbox),
    passwords: await PasswordServer.loadOrCreate(dataDir),
    securityEvents: new SecurityEvents(db),
    keyRequests: new KeyRequests(db),
    emailChanges: new EmailChanges(db),
    accountRemoval: new AccountRemoval(db),
    signIns: new RateLimiter(() => limits.signInsPerHour, HOUR_MS),
    codeSends: new RateLimiter(() => limits.codesPerHour, HOUR_MS),
    totpTries: new RateLimiter(() => AUTHENTICATOR_TRIES, AUTHENTICATOR_TRIES_WINDOW_MS),
    origin: () => origin,
  };
  const router = new Router(allRoutes(app));
  /** File uploads in flight per account. */
  const uploadsInFlight = new Map<string, number>();

  async function handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const { path, query } = parseTarget(req.url);
    const fault = path.startsWith("/v1/dev/") ? "serve" : await app.faults.apply(path, req.socket);
    if (fault === "dropped") return;
    if (fault === "serve") return send(res, await serve(req, path, query));
    // the request runs in full and only its answer is lost, as when a connection fails late
    await serve(req, path, query).catch((e: unknown) => {
      if (!(e instanceof ServiceError)) console.error("request failed:", e);
    });
    req.socket.destroy();
  }

  async function serve(req: IncomingMessage, path: string, query: URLSearchParams): Promise<Reply> {
    const { route, params } = router.match(req.method ?? "GET", path);
    const remoteAddress = req.socket.remoteAddress ?? "";
    if (route.access === "dev" && !isLoopback(remoteAddress)) throw new ServiceError(403, "forbidden", "Development controls answer only on this machine.");
    let caller: Caller | undefined;
    if (route.access === "caller") {
      const persona = req.headers["x-persona"];
      caller = admitCaller(app, remoteAddress, req.headers.authorization, Array.isArray(persona) ? persona[0] : persona);
    } else if (route.access === "public") admitAnyone(app, remoteAddress);
    const release = route.upload && caller ? holdUploadSlot(caller.accountId) : () => {};
    try {
      const body = await readBody(req, route.maxBody);
      return await route.handle({ method: route.method, path, params, query, headers: req.headers, body, remoteAddress }, caller);
    } finally {
      release();
    }
  }

  function holdUploadSlot(accountId: string): () => void {
    const busy = uploadsInFlight.get(accountId) ?? 0;
    if (busy >= app.limits.uploadsInFlight) {
      throw new ServiceError(503, "uploads_busy", "Too many uploads at once. Try again in a moment.", { retryAfter: 1 });
    }
    uploadsInFlight.set(accountId, busy + 1);
    return () => {
      const left = (uploadsInFlight.get(accountId) ?? 1) - 1;
      if (left <= 0) uploadsInFlight.delete(accountId);
      else uploadsInFlight.set(accountId, left);
    };
  }

  const server: Server = createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    handle(req, res).catch((e: unknown) => {
      if (res.headersSent || res.destroyed) return;
      if (e instanceof ServiceError) send(res, errorReply(e));
      else {
        console.error("request failed:", e);
        send(res, errorReply(new ServiceError(500, "internal", "Something went wrong on the service.")));
      }
      // a refused body may still be arriving; the answer is final
      req.resume();
    });
  });
  const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 });
  server.on("upgrade", (req, socket, head) => void acceptRealtime(app, wss, req, socket, head));

  await new Promise<void>((done, fail) => {
    server.once("error", fail);
    server.listen(options.port, LOOPBACK, () => done());
  });
  const address = server.address();
  if (address === null || typeof address === "string") throw new Error("server has no port");
  origin = `https://${LOOPBACK}:${address.port}`;
  const stopSweep = startExpirySweep(app);

  return {
    origin,
    caPath: tls.caPath,
    updateKey: app.signer.publicKeyText(),
    app,
    close: async () => {
      stopSweep();
      app.hub.close();
      wss.close();
      server.closeAllConnections();
      await new Promise<void>((done) => server.close(() => done()));
      db.close();
    },
  };
}
