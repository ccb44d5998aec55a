import { STATUS_CODES, type IncomingMessage } from "node:http";
import type { Duplex } from "node:stream";
import type { WebSocketServer, RawData } from "ws";
import { z } from "zod";
import type { App } from "../app.ts";
import type { Socket } from "./hub.ts";
import { ServiceError } from "../http/errors.ts";
import { bytes, uuid } from "../http/validate.ts";
import { parseTarget } from "../http/target.ts";
import { admitCaller } from "../security/admission.ts";

/** Each window of a client holds one; more from one session is a fault or an attack. */
const SOCKETS_PER_SESSION = 8;

const ephemeralFrame = z.object({
  type: z.literal("ephemeral"),
  chatId: uuid(),
  payload: bytes(4096).transform((b) => b.toString("base64url")),
});

function refuse(socket: Duplex, e: ServiceError): void {
  const body = JSON.stringify({ error: { code: e.code, message: e.message } });
  const retry = e.extra.retryAfter === undefined ? "" : `Retry-After: ${e.extra.retryAfter}\r\n`;
  socket.end(
    `HTTP/1.1 ${e.status} ${STATUS_CODES[e.status] ?? "Error"}\r\n${retry}` +
      `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
  );
}

/** Opens /v1/realtime for a bearer-authenticated session. */
export async function acceptRealtime(app: App, wss: WebSocketServer, req: IncomingMessage, socket: Duplex, head: Buffer): Promise<void> {
  let sessionId: string;
  let accountId: string;
  try {
    const { path } = parseTarget(req.url);
    if (path !== "/v1/realtime") throw new ServiceError(404, "not_found", `Nothing is served at ${path}.`);
    const fault = await app.faults.apply(path, socket);
    if (fault === "dropped") return;
    const caller = admitCaller(app, req.socket.remoteAddress ?? "", req.headers.authorization, undefined);
    if (fault === "dropAfter") return void socket.destroy();
    if (app.hub.count(caller.sessionId) >= SOCKETS_PER_SESSION) {
      throw new ServiceError(429, "too_many_sockets", `A session can hold up to ${SOCKETS_PER_SESSION} realtime connections.`, { retryAfter: 5 });
    }
    sessionId = caller.sessionId;
    accountId = caller.accountId;
  } catch (e) {
    if (e instanceof ServiceError) return refuse(socket, e);
    // thrown from an upgrade listener it would end the whole service
    console.error("realtime upgrade failed:", e);
    return refuse(socket, new ServiceError(500, "internal", "Something went wrong on the service."));
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    const entry: Socket = { ws, sessionId, accountId };
    app.hub.add(entry);
    ws.on("close", () => app.hub.remove(entry));
    ws.on("error", () => app.hub.remove(entry));
    ws.on("message", (data: RawData, isBinary: boolean) => {
      if (!isBinary) relayEphemeral(app, entry, data.toString());
    });
  });
}

/**
 * Passes a typing indicator to the chat's other member devices that are connected.
 * It is never stored; frames from a session with no member device in the chat are dropped.
 */
function relayEphemeral(app: App, from: Socket, text: string): void {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return;
  }
  const frame = ephemeralFrame.safeParse(parsed);
  if (!frame.success || app.rate.take(`s:${from.sessionId}`) > 0) return;
  const { chatId, payload } = frame.data;
  const sessions = app.chats.deviceSessions(chatId);
  if (!sessions.includes(from.sessionId)) return;
  for (const sessionId of sessions) {
    if (sessionId !== from.sessionId) app.hub.sendToSession(sessionId, { type: "ephemeral", chatId, payload });
  }
}
