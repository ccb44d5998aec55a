import { describe, expect, it } from "vitest";
import { attachmentUpload } from "../files/attachment-upload";
import { randomBytes } from "../platform/bytes";
import { PersonaView } from "../platform/store/persona-view";
import type { AnonymousSetting } from "./anonymous";
import { createAnonymousProfile, startAnonymousProfiles } from "./anonymous";
import type { Page } from "./testing/devices";
import { Computer, startPage } from "./testing/devices";
import { useDevService } from "./testing/service-fixture";

const fixture = useDevService();

function viewSetting(page: Page): AnonymousSetting & { restarts: number } {
  const setting = {
    restarts: 0,
    engine: page.engine,
    personaView: (id: string) => new PersonaView(page.vault, id),
    setUpDevice: page.setUpDevice,
    restartRealtime: () => void setting.restarts++,
  };
  return setting;
}

describe("anonymous profiles", () => {
  it("write as their own identity with their own device, and start again on the next page", async () => {
    const alice = await fixture.dev.account(`anon_a_${process.pid}`);
    const bob = await fixture.dev.account(`anon_b_${process.pid}`);
    const aliceComputer = new Computer(alice, randomBytes(32));
    const a = await startPage(fixture.service, aliceComputer);
    const b = await startPage(fixture.service, new Computer(bob, randomBytes(32)));

    const chat = await createAnonymousProfile(viewSetting(a), bob.username);
    await a.engine.runtime.settled();
    expect(chat.as).not.toBeNull();
    expect(chat.me).toBe(chat.as);
    await a.engine.sender.sendText(chat, "guess who");
    await b.engine.inbox.pullInbox();
    await b.engine.runtime.settled();
    expect(b.received.map((e) => [e.text, e.from])).toEqual([["guess who", chat.as]]);

    const bobsChat = await b.engine.directory.getChat(chat.id);
    expect(bobsChat.peer?.id).toBe(chat.as);
    // Bob's file is fetched as the profile: the account itself is no member of this chat.
    const pdf = new TextEncoder().encode("%PDF-1.4\n" + "x".repeat(300));
    await b.engine.sender.sendText(bobsChat, "no idea", [
      attachmentUpload(b.engine.files, { kind: "application/pdf", name: "who.pdf", data: new Blob([pdf]), size: pdf.length }),
    ]);
    await a.engine.inbox.pullInbox();
    expect(a.received.map((e) => e.text)).toEqual(["guess who", "no idea"]);
    const downloaded = await a.engine.files.downloadFile(a.received[1]!.files![0]!);
    expect(new Uint8Array(await downloaded.arrayBuffer())).toEqual(pdf);
    expect((await new PersonaView(a.vault, chat.as!).read()).inboxSeq).toBeGreaterThan(0);
    expect((await a.vault.read()).inboxSeq).toBe(0);

    // A new page starts the profile from the stored record and reads its chats again.
    const again = await startPage(fixture.service, aliceComputer);
    const setting = viewSetting(again);
    await startAnonymousProfiles(setting);
    expect(setting.restarts).toBe(1);
    const listed = await again.engine.directory.listChats();
    expect(listed.find((c) => c.id === chat.id)).toMatchObject({ as: chat.as, peer: { id: bob.userId } });
    await b.engine.sender.sendText(bobsChat, "still there?");
    await again.engine.inbox.pullInbox();
    expect(again.received.map((e) => e.text)).toEqual(["still there?"]);
  });
});
