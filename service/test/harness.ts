import { request } from "node:https";
import { connect, type TLSSocket } from "node:tls";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createHash, randomBytes } from "node:crypto";
import WebSocket from "ws";
import { startService, type RunningService } from "../src/server.ts";

export interface Answer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  json: any;
  bytes: Buffer;
}

/** An answer read off the wire, for requests that no HTTP client would send. */
export interface RawAnswer {
  status: number;
  head: string;
  json: any;
  /** The service closed the connection (rather than the wait running out). */
  closed: boolean;
}

export interface CallOptions {
  token?: string;
  body?: unknown;
  raw?: Buffer;
  contentType?: string;
  persona?: string;
  headers?: Record<string, string>;
}

export const b64 = (b: Uint8Array) => Buffer.from(b).toString("base64url");
export const sha256 = (b: Uint8Array) => createHash("sha256").update(b).digest();

/** A service on a free loopback port over its own SQLite file in a temporary folder. */
export class TestService {
  private constructor(
    readonly dataDir: string,
    public running: RunningService,
    private ca: Buffer,
  ) {}

  static async start(dataDir = mkdtempSync(join(tmpdir(), "nalvek-service-"))): Promise<TestService> {
    const running = await startService({ dataDir, port: 0 });
    return new TestService(dataDir, running, readFileSync(running.caPath));
  }

  get origin(): string {
    return this.running.origin;
  }

  async restart(): Promise<void> {
    await this.running.close();
    this.running = await startService({ dataDir: this.dataDir, port: 0 });
    this.ca = readFileSync(this.running.caPath);
  }

  async stop(): Promise<void> {
    await this.running.close();
    rmSync(this.dataDir, { recursive: true, force: true });
  }

  call(method: string, path: string, options: CallOptions = {}): Promise<Answer> {
    const headers: Record<string, string> = { Accept: "application/json", ...options.headers };
    let payload: Buffer | undefined;
    if (options.raw) {
      payload = options.raw;
      headers["Content-Type"] = options.contentType ?? "application/octet-stream";
    } else if (options.body !== undefined) {
      payload = Buffer.from(typeof options.body === "string" ? options.body : JSON.stringify(options.body));
      headers["Content-Type"] = "application/json";
    }
    if (payload) headers["Content-Length"] = String(payload.length);
    if (options.token !== undefined) headers.Authorization = `Bearer ${options.token}`;
    if (options.persona) headers["X-Persona"] = options.persona;
    return new Promise((done, fail) => {
      const req = request(`${this.origin}${path}`, { method, headers, ca: this.ca }, (res) => {
        const parts: Buffer[] = [];
        res.on("data", (c: Buffer) => parts.push(c));
        res.on("end", () => {
          const bytes = Buffer.concat(parts);
          let json: unknown;
          if (/json/.test(res.headers["content-type"] ?? "") && bytes.length > 0) json = JSON.parse(bytes.toString("utf8"));
          done({ status: res.statusCode ?? 0, headers: res.headers, json, bytes });
        });
      });
      req.on("error", fail);
      req.end(payload);
    });
  }

  /** Calls and insists on a 2xx answer. */
  async ok(method: string, path: string, options: CallOptions = {}): Promise<any> {
    const answer = await this.call(method, path, options);
    if (answer.status < 200 || answer.status > 299) throw new Error(`${method} ${path}: ${answer.status} ${answer.bytes.toString("utf8")}`);
    return answer.json;
  }

  /**
   * Writes a request straight onto a TLS connection and reads until the service closes it, or
   * `ms` pass. A function gets the socket and whether any answer arrived yet, to stream a body.
   */
  raw(request: string | ((socket: TLSSocket, answered: () => boolean) => Promise<void>), ms = 5000): Promise<RawAnswer> {
    return new Promise((done) => {
      const socket = connect({ host: "127.0.0.1", port: Number(new URL(this.origin).port), ca: this.ca });
      const parts: Buffer[] = [];
      let finished = false;
      const finish = (closed: boolean) => {
        if (finished) return;
        finished = true;
        clearTimeout(timer);
        socket.destroy();
        const text = Buffer.concat(parts).toString("utf8");
        const split = text.indexOf("\r\n\r\n");
        const head = split < 0 ? text : text.slice(0, split);
        const body = split < 0 ? "" : text.slice(split + 4);
        done({ status: Number(/^HTTP\/1\.1 (\d{3})/.exec(head)?.[1] ?? 0), head, json: body ? JSON.parse(body) : undefined, closed });
      };
      const timer = setTimeout(() => finish(false), ms);
      socket.on("data", (chunk: Buffer) => parts.push(chunk));
      socket.on("close", () => finish(true));
      // a reset after the answer still leaves the answer to read
      socket.on("error", () => undefined);
      socket.once("secureConnect", () => {
        if (typeof request === "string") socket.write(request);
        else void request(socket, () => parts.length > 0);
      });
    });
  }

  /** Opens /v1/realtime; resolves once open, collecting every frame. */
  socket(token: string): Promise<Realtime> {
    return new Promise((done, fail) => {
      const ws = new WebSocket(`${this.origin.replace(/^https/, "wss")}/v1/realtime`, { ca: this.ca, headers: { Authorization: `Bearer ${token}` } });
      const rt = new Realtime(ws);
      ws.once("open", () => done(rt));
      ws.once("unexpected-response", (_req, res) => {
        const parts: Buffer[] = [];
        res.on("data", (c: Buffer) => parts.push(c));
        res.on("end", () => fail(new Error(`realtime refused: ${res.statusCode} ${Buffer.concat(parts).toString("utf8")}`)));
      });
      ws.once("error", fail);
    });
  }

  async account(username: string, extra: Record<string, unknown> = {}): Promise<Person> {
    const a = await this.ok("POST", "/v1/dev/accounts", { body: { username, ...extra } });
    return new Person(this, a.userId, a.sessionId, a.accessToken, a.refreshToken);
  }

  /** Two fresh registered people in a direct chat. */
  async pair(aName: string, bName: string): Promise<{ a: Person; b: Person; chatId: string }> {
    const a = await this.account(aName);
    const b = await this.account(bName);
    await a.register();
    await b.register();
    return { a, b, chatId: await directChat(a, b) };
  }
}

export class Realtime {
  readonly frames: any[] = [];
  private waiters: (() => void)[] = [];

  constructor(readonly ws: WebSocket) {
    ws.on("message", (data) => {
      this.frames.push(JSON.parse(data.toString()));
      for (const w of this.waiters.splice(0)) w();
    });
  }

  /** Waits until `count` frames matched, or fails after `ms`. */
  async until(match: (f: any) => boolean, count = 1, ms = 3000): Promise<any[]> {
    const deadline = Date.now() + ms;
    for (;;) {
      const found = this.frames.filter(match);
      if (found.length >= count) return found;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no frame matched; got ${JSON.stringify(this.frames)}`);
      await new Promise<void>((r) => {
        const t = setTimeout(r, left);
        this.waiters.push(() => {
          clearTimeout(t);
          r();
        });
      });
    }
  }

  send(frame: unknown): void {
    this.ws.send(JSON.stringify(frame));
  }

  close(): void {
    this.ws.close();
  }
}

/** The credential bytes of a basic credential for an identity. */
export function credentialFor(identity: string): Buffer {
  const id = Buffer.from(identity, "utf8");
  return Buffer.concat([Buffer.from([0x00, 0x01, id.length]), id]);
}

/** One signed-in session of an account, with helpers for the common steps. */
export class Person {
  deviceId = "";
  readonly signatureKey = randomBytes(32);

  constructor(
    readonly service: TestService,
    readonly userId: string,
    readonly sessionId: string,
    public accessToken: string,
    public refreshToken: string,
  ) {}

  call(method: string, path: string, options: CallOptions = {}) {
    return this.service.call(method, path, { token: this.accessToken, ...options });
  }

  ok(method: string, path: string, options: CallOptions = {}) {
    return this.service.ok(method, path, { token: this.accessToken, ...options });
  }

  async register(persona?: string): Promise<string> {
    const identity = persona ?? this.userId;
    const key = persona ? randomBytes(32) : this.signatureKey;
    const answer = await this.ok("POST", "/v1/devices", { body: { signatureKey: b64(key), credential: b64(credentialFor(identity)) }, persona });
    if (!persona) this.deviceId = answer.deviceId;
    return answer.deviceId;
  }

  /** Another session (another device) of the same account. */
  async otherSession(): Promise<Person> {
    const s = await this.service.ok("POST", `/v1/dev/accounts/${this.userId}/sessions`, { body: {} });
    return new Person(this.service, this.userId, s.sessionId, s.accessToken, s.refreshToken);
  }

  inbox(after = 0, persona?: string) {
    return this.ok("GET", `/v1/messages/inbox?after=${after}&limit=100`, { persona }).then((a) => a.items as any[]);
  }

  send(chatId: string, extra: Record<string, unknown> = {}) {
    const messageId = crypto.randomUUID();
    const token = randomBytes(32);
    return this.call("POST", "/v1/messages/send", {
      body: { chatId, messageId, payload: b64(randomBytes(40)), deleteTokenHash: b64(sha256(token)), ...extra },
    }).then((answer) => ({ answer, messageId, token }));
  }
}

export const uuidOf = () => crypto.randomUUID();

/** A direct chat of a and b whose group holds both registered devices (a added b by commit). */
export async function directChat(a: Person, b: Person): Promise<string> {
  const chat = await a.ok("POST", "/v1/chats/direct", { body: { userId: b.userId } });
  await a.ok("POST", "/v1/messages/commit", {
    body: { chatId: chat.id, epoch: chat.epoch, payload: b64(randomBytes(64)), addDevices: [b.deviceId], welcomes: [{ deviceId: b.deviceId, payload: b64(randomBytes(64)) }] },
  });
  return chat.id as string;
}
