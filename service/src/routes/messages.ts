import { createHash, timingSafeEqual } from "node:crypto";
import { z } from "zod";
import type { App } from "../app.ts";
import type { Caller } from "../security/sessions.ts";
import type { InboxItem } from "../store/inbox.ts";
import { ok, signedIn, type Route } from "../http/router.ts";
import { bytes, check, encode, parseBody, uuid } from "../http/validate.ts";
import { badRequest, conflict, forbidden, notFound } from "../http/errors.ts";
import { requireDevice } from "./devices.ts";
import { reachOf } from "../security/reach.ts";
import { memberChat } from "./lookups.ts";

const MLS_MESSAGE_MAX = 1 << 20;
const GROUP_INFO_MAX = 256 * 1024;
const APP_MESSAGE_MAX = 256 * 1024;
const INBOX_PAGE_MAX = 500;

const epoch = z.number().int().min(0);

const commitBody = z.object({
  chatId: uuid(),
  epoch,
  payload: bytes(MLS_MESSAGE_MAX),
  addDevices: z.array(uuid()).max(100).optional(),
  welcomes: z.array(z.object({ deviceId: uuid(), payload: bytes(MLS_MESSAGE_MAX) })).max(100).optional(),
});
const groupInfoBody = z.object({ chatId: uuid(), epoch, groupInfo: bytes(GROUP_INFO_MAX) });
const joinBody = z.object({ chatId: uuid(), epoch: epoch.default(0), payload: bytes(MLS_MESSAGE_MAX) });
const sendBody = z.object({
  chatId: uuid(),
  messageId: uuid(),
  payload: bytes(APP_MESSAGE_MAX),
  deleteTokenHash: bytes(32, 32),
  fileIds: z.array(uuid()).max(10).optional(),
  quiet: z.boolean().optional(),
});
const revokeBody = z.object({ chatId: uuid(), messageId: uuid(), deleteToken: bytes(32, 32) });
const clearBody = z.object({ chatId: uuid(), forEveryone: z.boolean().default(false), removeChat: z.boolean().default(false) });
const ackBody = z.object({ upTo: z.number().int().min(0) });
const inboxQuery = z.object({
  after: z.coerce.number().int().min(0).default(0),
  limit: z.coerce.number().int().min(1).max(INBOX_PAGE_MAX).default(100),
});

export function messageRoutes(app: App): Route[] {
  const { db, chats, devices, inbox, messages, archive, files, hub } = app;

  /** The caller's device, which must be one of the chat's member devices. */
  const memberDevice = (caller: Caller, chatId: string): string => {
    const deviceId = requireDevice(caller);
    if (!chats.hasDevice(chatId, deviceId)) throw forbidden("not_chat_device", "This device is not in this chat's group.");
    return deviceId;
  };

  const epochConflict = (current: number) => conflict("epoch_conflict", `The chat's group is at epoch ${current}.`);

  /** Member devices of a chat other than the ones named. */
  const otherDevices = (chatId: string, ...except: string[]) => chats.devices(chatId).filter((d) => !except.includes(d.deviceId));

  return [
    signedIn("POST", "/v1/messages/commit", (req, caller) => {
      const body = parseBody(commitBody, req.body);
      const items = db.transaction((): InboxItem[] => {
        const chat = memberChat(app, body.chatId, caller.userId);
        const deviceId = memberDevice(caller, body.chatId);
        if (body.epoch !== chat.epoch) throw epochConflict(chat.epoch);
        const added = [...new Set(body.addDevices ?? [])];
        const welcomes = body.welcomes ?? [];
        const welcomed = new Set(welcomes.map((w) => w.deviceId));
        if (welcomed.size !== welcomes.length || welcomed.size !== added.length || added.some((d) => !welcomed.has(d))) {
          throw badRequest("welcome_mismatch", "Every added device needs exactly one welcome, and only added devices get one.");
        }
        const members = new Set(chats.memberIds(body.chatId));
        for (const d of added) {
          const owner = devices.userOf(d);
          if (!owner || !members.has(owner)) throw badRequest("unknown_device", `Device ${d} is not a registered device of this chat's members.`);
          if (chats.hasDevice(body.chatId, d)) throw badRequest("device_in_chat", `Device ${d} is already in this chat's group.`);
        }
        const recipients = otherDevices(body.chatId, deviceId);
        chats.advanceEpoch(body.chatId);
        for (const d of added) chats.addDevice(body.chatId, d);
        const out = recipients.map((d) => inbox.append(d.deviceId, { kind: "commit", chatId: body.chatId, payload: body.payload }));
        for (const w of welcomes) out.push(inbox.append(w.deviceId, { kind: "welcome", chatId: body.chatId, payload: w.payload }));
        return out;
      })();
      hub.pushInbox(items);
      return ok();
    }),

    signedIn("POST", "/v1/messages/group-info", (req, caller) => {
      const body = parseBody(groupInfoBody, req.body);
      db.transaction(() => {
        const chat = memberChat(app, body.chatId, caller.userId);
        memberDevice(caller, body.chatId);
        if (body.epoch !== chat.epoch) throw epochConflict(chat.epoch);
        chats.setGroupInfo(body.chatId, body.groupInfo, body.epoch);
      })();
      return ok();
    }),

    signedIn("GET", "/v1/messages/group-info", (req, caller) => {
      const { chatId } = check(z.object({ chatId: uuid() }), Object.fromEntries(req.query), "invalid_query");
      const chat = memberChat(app, chatId, caller.userId);
      if (chat.group_info === null || chat.group_info_epoch === null) throw notFound("no_join_info", "This chat has no join information.");
      return ok({ groupInfo: encode(chat.group_info), epoch: chat.group_info_epoch });
    }),

    signedIn("POST", "/v1/messages/join", (req, caller) => {
      const body = parseBody(joinBody, req.body);
      const items = db.transaction((): InboxItem[] => {
        const chat = memberChat(app, body.chatId, caller.userId);
        const deviceId = requireDevice(caller);
        if (body.epoch !== chat.epoch) throw epochConflict(chat.epoch);
        const recipients = otherDevices(body.chatId, deviceId);
        chats.advanceEpoch(body.chatId);
        chats.addDevice(body.chatId, deviceId);
        return recipients.map((d) => inbox.append(d.deviceId, { kind: "commit", chatId: body.chatId, payload: body.payload }));
      })();
      hub.pushInbox(items);
      return ok();
    }),

    signedIn("POST", "/v1/messages/send", (req, caller) => {
      const body = parseBody(sendBody, req.body);
      const now = Date.now();
      const items = db.transaction((): InboxItem[] => {
        const chat = memberChat(app, body.chatId, caller.userId);
        const deviceId = memberDevice(caller, body.chatId);
        const other = chats.memberIds(body.chatId).find((id) => id !== caller.userId);
        if (other && reachOf(app, caller.userId, other) === "none") throw forbidden("request_declined", "The contact request for this chat was declined.");
        if (messages.exists(body.chatId, body.messageId)) {
          throw conflict("message_exists", "A message with this id was already sent to this chat.");
        }
        const fileIds = [...new Set(body.fileIds ?? [])];
        for (const f of fileIds) {
          if (!files.attach(f, body.chatId, caller.userId, body.messageId)) {
            throw badRequest("bad_file", `File ${f} is not a finished upload of yours for this chat.`);
          }
        }
        const expiresAt = chat.auto_delete_seconds > 0 ? now + chat.auto_delete_seconds * 1000 : null;
        messages.insert(
          {
            chatId: body.chatId,
            messageId: body.messageId,
            senderId: caller.userId,
            senderDevice: deviceId,
            deleteTokenHash: body.deleteTokenHash,
            quiet: body.quiet ?? false,
            expiresAt,
          },
          now,
        );
        chats.unhide(body.chatId);
        return otherDevices(body.chatId, deviceId).map((d) =>
          inbox.append(d.deviceId, { kind: "app", chatId: body.chatId, messageId: body.messageId, payload: body.payload, quiet: body.quiet ?? false }, now),
        );
      })();
      hub.pushInbox(items);
      return ok();
    }),

    signedIn("POST", "/v1/messages/revoke", (req, caller) => {
      const body = parseBody(revokeBody, req.body);
      const items = db.transaction((): InboxItem[] => {
        memberChat(app, body.chatId, caller.userId);
        const stored = messages.deleteTokenHash(body.chatId, body.messageId);
        if (!stored) throw notFound("message_not_found", "No such message.");
        const hash = createHash("sha256").update(body.deleteToken).digest();
        if (!timingSafeEqual(hash, stored)) throw forbidden("wrong_delete_token", "This message can only be deleted by its sender.");
        messages.erase(body.chatId, body.messageId);
        return otherDevices(body.chatId, caller.deviceId ?? "").map((d) => inbox.append(d.deviceId, { kind: "revoke", chatId: body.chatId, messageId: body.messageId }));
      })();
      hub.pushInbox(items);
      return ok();
    }),

    signedIn("POST", "/v1/messages/clear", (req, caller) => {
      const body = parseBody(clearBody, req.body);
      const items = db.transaction((): InboxItem[] => {
        memberChat(app, body.chatId, caller.userId);
        const self = caller.deviceId ?? "";
        if (body.forEveryone) {
          messages.eraseChat(body.chatId);
          archive.clearChat(body.chatId);
        } else {
          archive.clearChat(body.chatId, caller.userId);
        }
        if (body.removeChat) chats.hide(body.chatId, body.forEveryone ? undefined : caller.userId);
        const recipients = otherDevices(body.chatId, self).filter((d) => body.forEveryone || d.userId === caller.userId);
        return recipients.map((d) => inbox.append(d.deviceId, { kind: "clear", chatId: body.chatId }));
      })();
      hub.pushInbox(items);
      return ok();
    }),

    signedIn("GET", "/v1/messages/inbox", (req, caller) => {
      const deviceId = requireDevice(caller);
      const q = check(inboxQuery, Object.fromEntries(req.query), "invalid_query");
      return ok({ items: inbox.read(deviceId, q.after, q.limit) });
    }),

    signedIn("POST", "/v1/messages/inbox/ack", (req, caller) => {
      const deviceId = requireDevice(caller);
      const { upTo } = parseBody(ackBody, req.body);
      if (upTo > inbox.lastSeq(deviceId)) throw badRequest("ack_ahead", "Items after the newest one cannot be acknowledged.");
      inbox.acknowledge(deviceId, upTo);
      return ok();
    }),
  ];
}
