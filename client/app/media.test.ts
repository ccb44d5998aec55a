import { signal } from "@preact/signals";
import { describe, expect, it } from "vitest";
import { BadFile } from "../files/errors";
import type { SoundId, SoundPlayer } from "../files/sounds";
import type { Attachment } from "../messaging/content";
import { NotInChatYet } from "../messaging/errors";
import type { Chat, HistoryEntry } from "../messaging/types";
import type { VaultRecord } from "../platform/store/record";
import { readDevicePrefs } from "./device-prefs";
import type { MediaSetting } from "./media";
import { createMediaApp } from "./media";

const file = (fileId: string, extra: Partial<Attachment> = {}): Attachment => ({
  fileId,
  key: "k".repeat(43),
  kind: "image/jpeg",
  name: "photo.jpg",
  size: 1000,
  ...extra,
});

const entry = (messageId: string, at: number, files: Attachment[], from = "peer"): HistoryEntry => ({
  messageId,
  chatId: "c1",
  from,
  at,
  text: "",
  files,
});

// The media app over a stand-in engine that downloads on request, a host that records saves and a
// vault record in memory.
function mediaWith(entries: HistoryEntry[] = []) {
  const downloads: string[] = [];
  const releases = new Map<string, (blob: Blob) => void>();
  const saved: string[] = [];
  const deleted: string[] = [];
  const played: string[] = [];
  let record = { prefs: { since: 5 } } as unknown as VaultRecord;
  let forget = () => undefined as void;
  let send: (chat: Chat) => Promise<HistoryEntry> = async () => entry("sent", 9, []);
  const prefs = signal(readDevicePrefs({}));
  const sounds: SoundPlayer = { playSound: (id: SoundId) => void played.push(id), unlockAudio: () => undefined };
  const setting: MediaSetting = {
    engine: {
      files: {
        downloadFile: (f: Attachment) => {
          downloads.push(f.fileId);
          return new Promise<Blob>((resolve) => releases.set(f.fileId, resolve));
        },
      },
      archive: { deleteFromArchive: async (chatId: string, ids: string[]) => void deleted.push(`${chatId} ${ids.join()}`) },
      sender: { sendText: (chat: Chat) => send(chat) },
      onForgetDecrypted: (listener: () => void) => ((forget = listener), () => undefined),
    } as unknown as MediaSetting["engine"],
    bridge: { saveDownload: async (blob, name) => (saved.push(`${name} ${blob.size}`), true) },
    vault: {
      update: async (change) => {
        const { record: next, result } = await change(record);
        record = next;
        return result;
      },
    },
    prefs,
    openChatId: () => "c1",
    chat: (chatId) => (chatId === "c1" ? ({ id: "c1", me: "me", as: null } as Chat) : null),
    entries: () => entries,
    isMine: (userId) => userId === "me",
    sent: () => undefined,
    openChat: () => undefined,
    events: new EventTarget(),
  };
  const media = createMediaApp(sounds);
  media.attach(setting);
  const release = async (fileId: string, bytes = 3) => {
    await expect.poll(() => releases.has(fileId)).toBe(true);
    releases.get(fileId)!(new Blob([new Uint8Array(bytes)]));
  };
  return {
    media,
    prefs,
    downloads,
    saved,
    deleted,
    played,
    release,
    record: () => record,
    forget: () => forget(),
    failSendWith: (failure: Error) => void (send = async () => Promise.reject(failure)),
  };
}

describe("media preferences", () => {
  it.each([
    [{}, { autoPhotos: true, inApp: true, reactions: true, badgeMuted: false, sound: "ping" }],
    [
      { autoPhotos: false, inApp: false, reactions: false, badgeMuted: true, sound: "glass" },
      { autoPhotos: false, inApp: false, reactions: false, badgeMuted: true, sound: "glass" },
    ],
    [
      { autoPhotos: 0, inApp: "no", badgeMuted: "yes", sound: "klaxon" },
      { autoPhotos: true, inApp: true, badgeMuted: false, sound: "ping" },
    ],
  ])("read %j as %j", (stored, read) => {
    expect(readDevicePrefs(stored)).toMatchObject(read);
  });

  it("change in memory at once and are written into the record's prefs", async () => {
    const { media, prefs, record } = mediaWith();
    const writing = media.setMediaPref("sound", "drop");
    expect(prefs.value.sound).toBe("drop");
    expect(media.prefs.value.sound).toBe("drop");
    await writing;
    await media.setMediaPref("autoPhotos", false);
    expect(record().prefs).toEqual({ since: 5, sound: "drop", autoPhotos: false });
  });
});

describe("photos", () => {
  it.each([
    ["8 MiB exactly", file("a", { size: 8_388_608 }), true, true],
    ["9,000,000 bytes", file("a", { size: 9_000_000 }), true, false],
    ["view-once", file("a", { once: true }), true, false],
    ["with automatic photos off", file("a"), false, false],
  ])("%s loads by itself: %s → %s", (_, photo, autoPhotos, loads) => {
    const { media } = mediaWith();
    void media.setMediaPref("autoPhotos", autoPhotos);
    expect(media.loadsByItself(photo)).toBe(loads);
  });

  it("downloads a photo once, and again after the caches were emptied with the vault's lock", async () => {
    const { media, downloads, release, forget } = mediaWith();
    const first = media.loadPhoto(file("p"));
    const second = media.loadPhoto(file("p"));
    await release("p");
    expect(await first).toBe(await second);
    await media.loadPhoto(file("p"));
    expect(downloads).toEqual(["p"]);
    forget();
    const third = media.loadPhoto(file("p"));
    await expect.poll(() => downloads).toEqual(["p", "p"]);
    await release("p");
    await third;
  });

  it("shows a damaged file's own text and a fallback for other failures", () => {
    const { media } = mediaWith();
    expect(media.failureText(new BadFile("This file was deleted."), "Could not load this photo.")).toBe("This file was deleted.");
    expect(media.failureText(new TypeError("network"), "Could not load this photo.")).toBe("Could not load this photo.");
  });

  it("downloads a view-once photo each time, and deletes its message once viewed", async () => {
    const { media, downloads, deleted, release } = mediaWith([entry("m1", 1, [file("o", { once: true })])]);
    const opened = media.openViewOnce(file("o", { once: true }));
    await release("o");
    await opened;
    const again = media.openViewOnce(file("o", { once: true }));
    await release("o");
    await again;
    expect(downloads).toEqual(["o", "o"]);
    await media.viewedOnce(media.messageMedia("m1")!);
    expect(deleted).toEqual(["c1 m1"]);
  });
});

describe("videos", () => {
  it("keeps only the most recently loaded video, and a save shares its running download", async () => {
    const { media, downloads, saved, release } = mediaWith();
    const one = file("v1", { kind: "video/mp4", name: "one.mp4" });
    const two = file("v2", { kind: "video/mp4", name: "two.mp4" });
    const loading = media.loadVideo(one);
    const saving = media.saveFile(one);
    await release("v1", 7);
    await Promise.all([loading, saving]);
    expect(media.loadedVideo.value?.fileId).toBe("v1");
    const next = media.loadVideo(two);
    await release("v2");
    await next;
    expect(media.loadedVideo.value?.fileId).toBe("v2");
    expect(downloads).toEqual(["v1", "v2"]);
    expect(saved).toEqual(["one.mp4 7"]);
  });
});

describe("a message's media", () => {
  it("are its files in the open chat, and the gallery lists photos and files newest first without view-once photos", () => {
    const pdf = file("d", { kind: "application/pdf", name: "a.pdf" });
    const { media } = mediaWith([entry("m1", 1, [file("p1"), pdf], "me"), entry("m2", 2, [file("p2"), file("o", { once: true })])]);
    expect(media.messageMedia("m1")).toEqual({ chatId: "c1", messageId: "m1", mine: true, files: [file("p1"), pdf] });
    expect(media.messageMedia("nope")).toBeNull();
    const { photos, files } = media.gallery("c1");
    expect(photos.map((p) => p.file.fileId)).toEqual(["p2", "p1"]);
    expect(files.map((p) => p.file.fileId)).toEqual(["d"]);
  });
});

describe("playback", () => {
  it("lets one player play at a time, and emptying the caches stops it", () => {
    const { media } = mediaWith();
    const stopped: string[] = [];
    media.claimPlayback(() => stopped.push("first"));
    const releaseSecond = media.claimPlayback(() => stopped.push("second"));
    expect(stopped).toEqual(["first"]);
    media.emptyCaches();
    expect(stopped).toEqual(["first", "second"]);
    releaseSecond();
    media.emptyCaches();
    expect(stopped).toHaveLength(2);
  });
});

describe("attention for a new message", () => {
  const notice = { chatId: "c2", title: "Maria", body: "see you", preview: "full" as const };

  it.each([
    ["a system notification was shown", true, true, ["ping"], null],
    ["none was shown, in-app notices on", false, true, ["ping"], { chatId: "c2", title: "Maria", body: "see you" }],
    ["none was shown, in-app notices off", false, false, [], null],
  ])("%s", async (_, shown, inApp, sounds, banner) => {
    const { media, played } = mediaWith();
    await media.setMediaPref("inApp", inApp);
    media.attend(notice, shown);
    expect(played).toEqual(sounds);
    expect(media.banner.value).toEqual(banner);
  });

  it("follows what notifications show, and plays the chosen sound", async () => {
    const { media, played } = mediaWith();
    await media.setMediaPref("sound", "chime");
    media.attend({ ...notice, preview: "hidden" }, false);
    expect(media.banner.value).toEqual({ chatId: "c2", title: null, body: null });
    media.attend({ ...notice, preview: "sender" }, false);
    expect(media.banner.value).toEqual({ chatId: "c2", title: "Maria", body: null });
    expect(played).toEqual(["chime", "chime"]);
  });
});

describe("voice notes", () => {
  const note = { kind: "audio/webm" as const, name: "voice.weba", data: new Blob(["x"]), size: 1, voice: true as const, dur: 1, wave: "" };

  it("say why they were not sent", async () => {
    const { media, failSendWith } = mediaWith();
    expect(await media.sendVoice("c1", note)).toBeNull();
    failSendWith(new NotInChatYet());
    expect(await media.sendVoice("c1", note)).toBe("This device hasn’t been added to this chat yet.");
    failSendWith(new TypeError("fetch failed"));
    expect(await media.sendVoice("c1", note)).toBe("Not sent. Check your connection and try again.");
    expect(await media.sendVoice("gone", note)).toBe("Not sent. Check your connection and try again.");
  });
});
