import { describe, expect, it } from "vitest";
import type { Translate } from "../platform/text";
import type { NotificationContext } from "./notify";
import { notificationFor } from "./notify";
import type { HistoryEntry } from "./types";

const english: Translate = (text, values) => text.replace(/\{(\w+)\}/g, (whole, name: string) => String(values?.[name] ?? whole));
const base: NotificationContext = {
  translate: english,
  fromMe: false,
  muted: false,
  pendingRequest: false,
  openAndFocused: false,
  reactionNotifications: true,
  myUserId: "me",
  senderName: "Bob",
  peerUsername: "bob",
};
const file = (kind: string) => ({ fileId: "f", key: "k", kind, name: "n", size: 1 }) as never;
const text = (extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  messageId: "m",
  chatId: "c",
  from: "bob",
  at: 1,
  text: "**hi** there",
  ...extra,
});
const mine = text({ from: "me", text: "x".repeat(80) });

describe("notifications", () => {
  it.each([
    ["a text shows its preview", text(), {}, { title: "Bob", body: "hi there" }],
    ["photos only", text({ text: "", files: [file("image/png"), file("image/jpeg")] }), {}, { title: "Bob", body: "Photo" }],
    ["any other file", text({ text: "", files: [file("image/png"), file("application/pdf")] }), {}, { title: "Bob", body: "File" }],
    ["no text and no files", text({ text: "", unsupported: true }), {}, { title: "Bob", body: "New message" }],
    ["no profile name: the username", text(), { senderName: null }, { title: "@bob", body: "hi there" }],
    ["nothing known: someone", text(), { senderName: null, peerUsername: null }, { title: "Someone", body: "hi there" }],
    [
      "a pin quotes the message cut to 60",
      text({ text: "", op: { target: "m", kind: "pin", on: true } }),
      { target: mine },
      { title: "Bob", body: `Pinned “${"x".repeat(60)}”` },
    ],
    [
      "a pin of a file",
      text({ text: "", op: { target: "m", kind: "pin", on: true } }),
      { target: text({ text: "" }) },
      { title: "Bob", body: "Pinned “a photo or file”" },
    ],
    [
      "a reaction to my photo",
      text({ text: "", op: { target: "m", kind: "react", emoji: "👍", on: true } }),
      { target: { ...mine, text: "", files: [file("image/png")] } },
      { title: "Bob", body: "Reacted 👍 to “your photo”" },
    ],
  ])("%s", (_name, entry, context, expected) => {
    expect(notificationFor(entry, { ...base, ...context })).toEqual(expected);
  });

  it.each([
    ["from one of my identities", text(), { fromMe: true }],
    ["in a muted chat", text(), { muted: true }],
    ["silent", text({ silent: true }), {}],
    ["from someone whose request waits", text(), { pendingRequest: true }],
    ["in the open, focused chat", text(), { openAndFocused: true }],
    ["a pin for the sender only", text({ op: { target: "m", kind: "pin", on: true, me: true } }), { target: mine }],
    ["a reaction to someone else's message", text({ op: { target: "m", kind: "react", emoji: "👍", on: true } }), { target: text() }],
    [
      "a reaction with reaction notifications off",
      text({ op: { target: "m", kind: "react", emoji: "👍", on: true } }),
      { target: mine, reactionNotifications: false },
    ],
    ["an edit", text({ op: { target: "m", kind: "edit", text: "x" } }), { target: mine }],
  ])("none %s", (_name, entry, context) => {
    expect(notificationFor(entry, { ...base, ...context })).toBeNull();
  });

  it("gives its own texts in the screens' language and what people wrote as written", () => {
    const french: Record<string, string> = {
      "Pinned “{text}”": "A épinglé « {text} »",
      "a photo or file": "une photo ou un fichier",
      "Reacted {emoji} to “{text}”": "A réagi {emoji} à « {text} »",
      "your message": "votre message",
      Photo: "Une photo",
      Someone: "Quelqu’un",
      "New message": "Nouveau message",
    };
    const translate: Translate = (text, values) => english(french[text] ?? text, values);
    const shown = (entry: HistoryEntry, context: Partial<NotificationContext> = {}) => notificationFor(entry, { ...base, translate, ...context });
    expect(shown(text({ text: "", op: { target: "m", kind: "pin", on: true } }), { target: text({ text: "" }) })?.body).toBe(
      "A épinglé « une photo ou un fichier »",
    );
    expect(shown(text({ text: "", op: { target: "m", kind: "react", emoji: "👍", on: true } }), { target: { ...mine, text: "" } })?.body).toBe(
      "A réagi 👍 à « votre message »",
    );
    expect(shown(text({ text: "", op: { target: "m", kind: "pin", on: true } }), { target: text({ text: "Photo {text}" }) })?.body).toBe(
      "A épinglé « Photo {text} »",
    );
    expect(shown(text({ text: "", files: [file("image/png")] }))?.body).toBe("Une photo");
    expect(shown(text({ text: "", unsupported: true }))?.body).toBe("Nouveau message");
    expect(shown(text({ text: "Photo" }), { senderName: null, peerUsername: null })).toEqual({ title: "Quelqu’un", body: "Photo" });
  });
});
