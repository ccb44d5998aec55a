import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { prepareAttachment } from "../files/prepare";
import { createPremiumLimits } from "../files/limits";
import type { Change } from "../messaging/content";
import { NotInChatYet } from "../messaging/errors";
import type { AttachmentUpload, SendOptions } from "../messaging/send";
import type { Chat, HistoryEntry } from "../messaging/types";
import { ChatsModel } from "./chats-model";
import type { ComposerEngine, OfferedFile } from "./composer";
import { Composer, emptyEdit, tooLong, tooManyFiles } from "./composer";
import type { OutboxEngine } from "./outbox";
import { Outbox } from "./outbox";
import { notSent } from "./texts";
import { testChat } from "./testing/chats";

const chat = testChat("c1", { peer: { id: "peer", username: "peer_name", badges: [] } });

const pdf = (name: string): OfferedFile => ({ data: new Blob([new TextEncoder().encode("%PDF-1.4 body")]), name });

/** The engine as the composer and outbox use it, scripted per test; it records what went out. */
class FakeEngine implements OutboxEngine, ComposerEngine {
  drafts = new Map<string, string>();
  sent: { text: string; options: SendOptions; files: number }[] = [];
  changes: Change[] = [];
  typing = 0;
  /** What the next sends do: "ok", or an error to throw. */
  outcomes: (Error | "ok")[] = [];
  ready: Error | null = null;
  limits = createPremiumLimits(async () => ({ values: {} }));

  async sendText(
    c: Chat,
    text: string,
    uploads: readonly AttachmentUpload[],
    progress: (share: number) => void,
    options: SendOptions,
  ): Promise<HistoryEntry> {
    const outcome = this.outcomes.shift() ?? "ok";
    if (outcome !== "ok") throw outcome;
    progress(1);
    this.sent.push({ text, options, files: uploads.length });
    return {
      messageId: options.messageId!,
      chatId: c.id,
      from: c.me,
      at: 5,
      text: text.trim(),
      deleteToken: "t",
      ...(options.reply ? { reply: options.reply } : {}),
    };
  }
  async ensureGroup(): Promise<void> {
    if (this.ready) throw this.ready;
  }
  async shareProfileWith(): Promise<void> {}
  async readDraft(chatId: string) {
    return this.drafts.get(chatId) ?? "";
  }
  async saveDraft(chatId: string, text: string) {
    if (text.trim() === "") this.drafts.delete(chatId);
    else this.drafts.set(chatId, text);
  }
  async sendChange(c: Chat, change: Change): Promise<HistoryEntry> {
    this.changes.push(change);
    return { messageId: `op${this.changes.length}`, chatId: c.id, from: c.me, at: 9, text: "", op: change };
  }
  sendTyping() {
    this.typing++;
  }
  prepare(file: Blob, name: string) {
    return prepareAttachment(file, name, this.limits);
  }
  upload(prepared: { size: number }): AttachmentUpload {
    return { size: prepared.size, upload: async () => ({ fileId: "f", key: "k", kind: "application/pdf", name: "x.pdf", size: prepared.size }) };
  }
}

let engine: FakeEngine;
let model: ChatsModel;
let outbox: Outbox;
let composer: Composer;
let guarded: boolean[];

beforeEach(async () => {
  engine = new FakeEngine();
  model = new ChatsModel({ isMine: (id) => id === "me", now: () => 1_000 });
  model.showListed([chat], new Map(), {});
  model.open(chat.id);
  guarded = [];
  outbox = new Outbox({
    engine,
    model,
    now: () => 1_000,
    isVisible: () => true,
    putBack: (chatId, text, failure) => composer.putBack(chatId, text, failure),
    guardUnload: (busy) => void guarded.push(busy),
    warn: () => undefined,
  });
  composer = new Composer({ engine, outbox, model });
  outbox.open(chat);
  await outbox.checkReady();
  await composer.open(chat);
});

afterEach(() => {
  outbox.close();
  vi.useRealTimers();
});

const threadTexts = () => model.thread.value.map((e) => [e.text, e.delivery]);

describe("sending", () => {
  it("shows the message at once as pending, clears the composer and the draft, and keeps the page open meanwhile", async () => {
    engine.drafts.set(chat.id, "draft");
    await composer.open(chat);
    expect(composer.text.value).toBe("draft");
    composer.setText("  hello  ");
    const sending = composer.send();
    expect(composer.text.value).toBe("");
    expect(threadTexts()).toEqual([["hello", "pending"]]);
    await sending;
    expect(threadTexts()).toEqual([["hello", "sent"]]);
    expect(engine.drafts.has(chat.id)).toBe(false);
    expect(guarded).toEqual([true, false]);
    expect(engine.typing).toBe(1);
  });

  it("a failed send leaves nothing in the thread and puts the text back in front of the draft", async () => {
    engine.outcomes = [new Error("network")];
    composer.setText("first");
    const sending = composer.send();
    composer.setText("typed meanwhile");
    await sending;
    expect(threadTexts()).toEqual([]);
    expect(composer.text.value).toBe("first\ntyped meanwhile");
    expect(engine.drafts.get(chat.id)).toBe("first\ntyped meanwhile");
    expect(composer.error.value).toEqual({ text: notSent });
  });

  it("holds a text while this device is not in the chat's group, and sends it with the same id once it is", async () => {
    engine.outcomes = [new NotInChatYet()];
    composer.setText("wait for me");
    await composer.send();
    const [held] = model.thread.value;
    expect([held!.text, held!.delivery, composer.waiting.value, composer.error.value]).toEqual(["wait for me", "held", true, null]);
    await outbox.checkReady();
    expect(engine.sent.map((s) => [s.text, s.options.messageId])).toEqual([["wait for me", held!.id]]);
    expect([threadTexts(), composer.waiting.value]).toEqual([[["wait for me", "sent"]], false]);
  });

  it("a held text that then fails for another reason goes back into the composer with the connection sentence", async () => {
    engine.outcomes = [new NotInChatYet(), new Error("network")];
    composer.setText("wait for me");
    await composer.send();
    composer.setText("typed meanwhile");
    await outbox.checkReady();
    expect([threadTexts(), composer.text.value, composer.error.value, composer.waiting.value]).toEqual([
      [],
      "wait for me\ntyped meanwhile",
      { text: notSent },
      false,
    ]);
    expect(engine.drafts.get(chat.id)).toBe("wait for me\ntyped meanwhile");
  });

  it("puts held messages back into the draft when the chats view closes", async () => {
    engine.outcomes = [new NotInChatYet()];
    composer.setText("held one");
    await composer.send();
    await composer.close();
    await outbox.stop();
    expect([threadTexts(), engine.drafts.get(chat.id)]).toEqual([[], "held one"]);
  });

  it("checks the group every 4 s while messages wait, and in the first 4 s of every 15 s", async () => {
    vi.useFakeTimers();
    let calls = 0;
    engine.ensureGroup = async () => void calls++;
    outbox.open(chat);
    expect(calls).toBe(1);
    // The clock says 1,000 ms into its period: every tick is early.
    await vi.advanceTimersByTimeAsync(8_000);
    expect(calls).toBe(3);
  });

  it("refuses a text over 4096 characters before anything shows", async () => {
    composer.setText("x".repeat(4097));
    await composer.send();
    expect([threadTexts(), composer.error.value, composer.text.value.length]).toEqual([[], { text: tooLong }, 4097]);
  });
});

describe("editing", () => {
  const ownMessage = (text: string, extra: Partial<HistoryEntry> = {}) =>
    model.addEntries(chat.id, [{ messageId: "m1", chatId: chat.id, from: "me", at: 1, text, deleteToken: "t", ...extra }]);

  it("Up in an empty composer edits the newest own message; the edit goes out and the draft comes back", async () => {
    ownMessage("old text");
    composer.setText("draft");
    expect(composer.editLast()).toBe(false);
    composer.setText("");
    expect(composer.editLast()).toBe(true);
    expect(composer.text.value).toBe("old text");
    composer.setText(" new text ");
    await composer.send();
    expect(engine.changes).toEqual([{ target: "m1", kind: "edit", text: "new text" }]);
    expect(model.thread.value[0]).toMatchObject({ text: "new text", edited: true });
    expect(composer.editing.value).toBeNull();
  });

  it.each<[string, string, string]>([
    ["empty", "   ", emptyEdit],
    ["over the length limit", "y".repeat(4097), tooLong],
  ])("an edit receivers would refuse (%s) is refused in the composer", async (_name, text, error) => {
    ownMessage("fine");
    composer.startEdit(model.thread.value[0]!);
    composer.setText(text);
    await composer.send();
    expect([engine.changes, composer.error.value, model.thread.value[0]!.text]).toEqual([[], { text: error }, "fine"]);
  });

  it("Escape ends the edit and brings the draft back; a second Escape has nothing to cancel", () => {
    ownMessage("a");
    composer.setText("my draft");
    composer.startEdit(model.thread.value[0]!);
    expect(composer.cancel()).toBe(true);
    expect(composer.text.value).toBe("my draft");
    expect(composer.cancel()).toBe(false);
  });

  it("a reply carries the quoted message, cut to 200 characters", async () => {
    model.addEntries(chat.id, [{ messageId: "p1", chatId: chat.id, from: "peer", at: 1, text: "q".repeat(300) }]);
    composer.startReply(model.thread.value[0]!);
    composer.setText("answer");
    await composer.send();
    expect(engine.sent[0]!.options.reply).toEqual({ id: "p1", from: "peer", text: "q".repeat(200) });
    expect(model.thread.value[1]!.reply).toMatchObject({ id: "p1", author: "peer_name" });
  });
});

describe("files", () => {
  it("takes at most 10 and says so, refuses files it cannot send with their reason, and sends the rest", async () => {
    await composer.addFiles(Array.from({ length: 12 }, (_, i) => pdf(`doc${i}.pdf`)));
    expect([composer.files.value.length, composer.error.value]).toEqual([10, { text: tooManyFiles }]);
    composer.clearFiles();

    await composer.addFiles([pdf("a.pdf"), { data: new Blob(["plain text"]), name: "notes.txt" }, { data: new Blob([]), name: "empty.pdf" }]);
    expect(composer.files.value.map((f) => f.name)).toEqual(["a.pdf"]);
    expect(composer.error.value?.text).toMatch(/^(This file is empty\.|Only photos)/);

    composer.setText("caption");
    await composer.send();
    expect(engine.sent).toEqual([{ text: "caption", options: expect.objectContaining({ messageId: expect.any(String) }), files: 1 }]);
    expect(composer.files.value).toEqual([]);
  });

  it("says the account's file limit as a catalogue text with the size as its value", async () => {
    engine.limits = createPremiumLimits(async () => ({ values: { max_file_bytes: 1024 } }));
    await composer.addFiles([{ data: new Blob([new Uint8Array(2048)]), name: "big.pdf" }]);
    expect([composer.files.value, composer.error.value]).toEqual([[], { text: "Files can be up to {size}.", values: { size: "1 KB" } }]);
  });

  it("keeps the files when the send fails", async () => {
    await composer.addFiles([pdf("a.pdf")]);
    engine.outcomes = [new NotInChatYet()];
    await composer.send();
    expect([composer.files.value.length, threadTexts(), composer.error.value]).toEqual([1, [], { text: new NotInChatYet().message }]);
  });

  it("reorders files and turns spoiler and view-once off for original files", async () => {
    await composer.addFiles([pdf("a.pdf"), pdf("b.pdf")]);
    composer.moveFile(composer.files.value[1]!.id, -1);
    expect(composer.files.value.map((f) => f.name)).toEqual(["b.pdf", "a.pdf"]);
    composer.setOptions({ spoiler: true, once: true });
    composer.setOptions({ quality: "file" });
    expect(composer.options.value).toEqual({ quality: "file", spoiler: false, once: false });
  });
});
