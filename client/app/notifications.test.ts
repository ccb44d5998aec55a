import { describe, expect, it } from "vitest";
import type { Messaging } from "../messaging/engine";
import type { Chat, HistoryEntry } from "../messaging/types";
import { BridgeDouble } from "../platform/testing/bridge-double";
import { ChatsModel } from "./chats-model";
import { readDevicePrefs } from "./device-prefs";
import { notifyOnMessage } from "./notifications";
import { testChat } from "./testing/chats";

const chat = testChat("c1", { peer: { id: "bob", username: "bob", badges: [] } });
const mine: HistoryEntry = { messageId: "m0", chatId: "c1", from: "me", at: 1, text: "my holiday photo" };
const text = (extra: Partial<HistoryEntry> = {}): HistoryEntry => ({ messageId: "m1", chatId: "c1", from: "bob", at: 2, text: "hello", ...extra });
const reaction = text({ messageId: "r1", text: "", op: { target: "m0", kind: "react", emoji: "🎉", on: true } });

const dutch: Record<string, string> = { Photo: "Foto", "New message": "Nieuw bericht" };

interface Case {
  entry?: HistoryEntry;
  muted?: boolean;
  request?: boolean;
  open?: boolean;
  background?: boolean;
  reactions?: boolean;
  name?: string;
  preview?: "hidden" | "sender" | "full";
}

async function notified(c: Case) {
  const bridge = new BridgeDouble();
  bridge.background = c.background ?? true;
  const model = new ChatsModel({ isMine: (id) => id === "me", now: () => 10 });
  model.showListed([chat], c.request ? new Map([["bob", { id: "q", userId: "bob", direction: "incoming" }]]) : new Map(), {});
  model.addEntries("c1", [mine]);
  model.prefs.value = { ...readDevicePrefs({}), notifyPreview: c.preview ?? "full", reactions: c.reactions ?? true };
  if (c.open) model.selectedId.value = "c1";
  const engine = {
    runtime: { isMine: (id: string) => id === "me", isMuted: () => c.muted === true },
    directory: { getChat: () => Promise.reject(new Error("not listed")) },
    profiles: { resolveProfile: async () => ({ name: c.name ?? "", first: c.name ?? "", last: "" }) },
  } as unknown as Messaging;
  const attended: string[] = [];
  notifyOnMessage({
    bridge,
    engine,
    model,
    translate: (text, values) => (dutch[text] ?? text).replace(/\{(\w+)\}/g, (whole, name: string) => String(values?.[name] ?? whole)),
    attend: (notice, shown) => void attended.push(`${notice.chatId} ${notice.title}: ${notice.body} ${shown ? "shown" : "not shown"}`),
  })(c.entry ?? text());
  await new Promise((resolve) => setTimeout(resolve, 10));
  return { shown: bridge.notifications, attended };
}

describe("new-message notifications", () => {
  it.each<[string, Case, { title: string; body: string | null }[]]>([
    ["a message in the background, full preview", {}, [{ title: "@bob", body: "hello" }]],
    ["with the sender's profile name", { name: "Bob Brown" }, [{ title: "Bob Brown", body: "hello" }]],
    ["sender only", { preview: "sender" }, [{ title: "@bob", body: null }]],
    ["nothing but that there is a message", { preview: "hidden", name: "Bob Brown" }, [{ title: "Nieuw bericht", body: null }]],
    ["the window in front", { background: false }, []],
    ["the chat open in the background window", { open: true }, [{ title: "@bob", body: "hello" }]],
    ["a muted chat", { muted: true }, []],
    ["a sender whose request waits for an answer", { request: true }, []],
    ["a silent message", { entry: text({ silent: true }) }, []],
    ["the user's own message from another device", { entry: text({ from: "me" }) }, []],
    ["a reaction to the user's message", { entry: reaction }, [{ title: "@bob", body: "Reacted 🎉 to “my holiday photo”" }]],
    ["a reaction with reaction notifications off", { entry: reaction, reactions: false }, []],
    [
      "a photo, in the screens' language",
      { entry: text({ text: "", files: [{ fileId: "f", key: "k", kind: "image/png", name: "p.png", size: 1 }] }) },
      [{ title: "@bob", body: "Foto" }],
    ],
    ["a message that reads like a text of the app, as written", { entry: text({ text: "Photo" }) }, [{ title: "@bob", body: "Photo" }]],
  ])("%s", async (_name, c, expected) => {
    expect((await notified(c)).shown).toEqual(expected);
  });
});

describe("attention for a new message", () => {
  it.each<[string, Case, string[]]>([
    ["a notification was shown", {}, ["c1 @bob: hello shown"]],
    ["none was shown with the window in front", { background: false }, ["c1 @bob: hello not shown"]],
    ["none was due", { open: true, background: false }, []],
    ["a muted chat", { muted: true }, []],
  ])("%s", async (_name, c, expected) => {
    expect((await notified(c)).attended).toEqual(expected);
  });
});
