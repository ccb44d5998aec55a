import type { App } from "../app.ts";

/**
 * How far one identity reaches into another's devices: "all" of them, only what a contact
 * request needs ("request": adding each device to their direct chat once), or "none".
 */
export type Reach = "all" | "request" | "none";

/**
 * Connected people reach each other's devices, and so does someone asked to connect, since the
 * one who asked chose to be reached. The one who asked reaches only what the request needs
 * until it is accepted; after a decline, or without a direct chat, nothing.
 */
export function reachOf(app: App, callerId: string, ownerId: string): Reach {
  if (callerId === ownerId) return "all";
  if (!app.chats.directOf(callerId, ownerId)) return "none";
  switch (app.contacts.relationship(callerId, ownerId)) {
    case "connected":
    case "request_received":
      return "all";
    case "request_sent":
      return "request";
    case "none":
      return "none";
  }
}
