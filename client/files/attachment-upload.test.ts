import { describe, expect, it } from "vitest";
import { attachmentUpload } from "./attachment-upload";
import { mediaCaches } from "./media-cache";
import type { PreparedAttachment } from "./prepare";
import type { FileTransfer } from "./transfer";
import type { Chat } from "../messaging/types";

const chat = { id: "c1", me: "u1", as: null } as Chat;

function uploadingAs(fileId: string): FileTransfer {
  return { uploadFile: async () => ({ fileId, key: new Uint8Array(32) }) } as unknown as FileTransfer;
}

describe("an uploaded attachment", () => {
  it("puts a sent photo and voice note into the caches under the new id, but not a view-once photo", async () => {
    const photo: PreparedAttachment = { kind: "image/jpeg", name: "photo.jpg", data: new Blob(["jpeg"]), size: 4, w: 2, h: 1 };
    const voice: PreparedAttachment = { kind: "audio/webm", name: "voice.weba", data: new Blob(["webm"]), size: 4, voice: true, dur: 1.5, wave: "A" };
    await attachmentUpload(uploadingAs("p-1"), photo).upload(chat, () => undefined);
    await attachmentUpload(uploadingAs("p-2"), photo, { once: true }).upload(chat, () => undefined);
    const sent = await attachmentUpload(uploadingAs("v-1"), voice).upload(chat, () => undefined);
    expect(sent).toMatchObject({ fileId: "v-1", voice: true, dur: 1.5 });
    expect(mediaCaches.photos.peek("p-1")).toBe(photo.data);
    expect(mediaCaches.photos.peek("p-2")).toBeUndefined();
    expect(mediaCaches.voices.peek("v-1")).toBe(voice.data);
  });
});
