import { z } from "zod";
import type { App } from "../app.ts";
import type { Caller } from "../security/sessions.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { bytes, encode, parseBody } from "../http/validate.ts";
import { badRequest, conflict, forbidden, notFound, ServiceError } from "../http/errors.ts";
import { reachOf, type Reach } from "../security/reach.ts";
import { newId } from "../security/tokens.ts";

const KEY_PACKAGE_MAX = 8192;
/** The client keeps at most 200; interleaved set-ups may briefly overshoot. */
const STOCK_MAX = 500;

const registerBody = z.object({ signatureKey: bytes(32, 32), credential: bytes(80, 3) });
const uploadBody = z.object({ keyPackages: z.array(bytes(KEY_PACKAGE_MAX)).max(200), lastResort: bytes(KEY_PACKAGE_MAX).optional() });
const claimBody = z.object({ userId: z.string().min(1).max(64) });

/** The identity inside a basic credential: type 0x0001, then a vector with a QUIC-style length prefix. */
function basicCredentialIdentity(credential: Buffer): string | null {
  if (credential.length < 3 || credential.readUInt16BE(0) !== 1) return null;
  const first = credential[2]!;
  const prefix = 1 << (first >> 6);
  if (prefix > 2 || credential.length < 2 + prefix) return null;
  const length = prefix === 1 ? first & 0x3f : credential.readUInt16BE(2) & 0x3fff;
  if (credential.length !== 2 + prefix + length) return null;
  return credential.subarray(2 + prefix).toString("utf8");
}

export function requireDevice(caller: Caller): string {
  if (!caller.deviceId) throw forbidden("device_not_registered", "Register this device first.");
  return caller.deviceId;
}

export function deviceRoutes(app: App): Route[] {
  const { db, chats, devices } = app;

  /** How far the caller reaches into `userId`'s devices; not at all is "no such user". */
  const reachable = (caller: Caller, userId: string): Reach => {
    const reach = reachOf(app, caller.userId, userId);
    if (reach === "none") throw notFound("user_not_found", "No such user.");
    return reach;
  };

  /** Devices of `userId` already in the caller's direct chat with them. */
  const inDirectChat = (caller: Caller, userId: string) => new Set(chats.devices(chats.directOf(caller.userId, userId)!).map((d) => d.deviceId));

  return [
    signedIn("GET", "/v1/devices/me", (_req, caller) => {
      if (!caller.deviceId) throw notFound("device_not_registered", "This session has no registered device.");
      return ok({ deviceId: caller.deviceId });
    }),

    signedIn("POST", "/v1/devices", (req, caller) => {
      const body = parseBody(registerBody, req.body);
      if (basicCredentialIdentity(body.credential) !== caller.userId) {
        throw badRequest("bad_credential", "The credential must be a basic credential naming this identity.");
      }
      const existing = devices.of(caller.sessionId, caller.userId);
      if (existing) {
        if (!existing.signature_key.equals(body.signatureKey) || !existing.credential.equals(body.credential)) {
          throw conflict("device_keys_differ", "This session already registered other device keys.");
        }
        return ok({ deviceId: existing.id });
      }
      const id = newId();
      devices.insert(id, caller.sessionId, caller.userId, body.signatureKey, body.credential, Date.now());
      return ok({ deviceId: id });
    }),

    signedIn("GET", "/v1/devices/key-packages/count", (_req, caller) => ok({ remaining: devices.remaining(requireDevice(caller)) })),

    signedIn("POST", "/v1/devices/key-packages", (req, caller) => {
      const deviceId = requireDevice(caller);
      const body = parseBody(uploadBody, req.body);
      return db.transaction(() => {
        if (devices.remaining(deviceId) + body.keyPackages.length > STOCK_MAX) {
          throw badRequest("too_many_key_packages", `A device can hold up to ${STOCK_MAX} key packages.`);
        }
        devices.addKeyPackages(deviceId, body.keyPackages, body.lastResort);
        return ok({ remaining: devices.remaining(deviceId) });
      })();
    }),

    signedIn("POST", "/v1/devices/claim", (req, caller) => {
      const { userId } = parseBody(claimBody, req.body);
      const reach = reachable(caller, userId);
      // beyond one's own devices, only a claim that hands out a package takes from the limit
      const limited = userId === caller.userId ? null : `${app.users.accountOf(caller.userId)}|${userId}`;
      if (limited !== null) {
        const wait = app.claims.waitFor(limited);
        if (wait > 0) throw new ServiceError(429, "too_many_claims", `Too many key-package claims for this person. Try again in ${wait} seconds.`, { retryAfter: wait });
      }
      return db.transaction(() => {
        // an open request gets a package of each device not in the chat yet, once
        const once = reach === "request";
        const added = once ? inDirectChat(caller, userId) : new Set<string>();
        const claimed: { deviceId: string; keyPackage: string }[] = [];
        for (const d of devices.ofUser(userId)) {
          if (once && (added.has(d.id) || devices.claimedBy(caller.userId, d.id))) continue;
          const kp = devices.claim(d.id);
          if (!kp) continue;
          if (once) devices.noteClaim(caller.userId, d.id);
          claimed.push({ deviceId: d.id, keyPackage: encode(kp.data) });
        }
        if (limited !== null && claimed.length > 0) app.claims.take(limited);
        return ok({ devices: claimed });
      })();
    }),

    signedIn("GET", "/v1/devices/of/{userId}", (req, caller) => {
      const userId = req.params.userId!;
      let list = devices.ofUser(userId);
      if (reachable(caller, userId) === "request") {
        // those in the chat, and those still to be added once
        const added = inDirectChat(caller, userId);
        list = list.filter((d) => added.has(d.id) || !devices.claimedBy(caller.userId, d.id));
      }
      return ok({ devices: list.map((r) => ({ deviceId: r.id, signatureKey: encode(r.signature_key) })) });
    }),
  ];
}
