import { afterEach, describe, expect, it } from "vitest";
import { unwrap } from "../../platform/api/client";
import { ApiError } from "../../platform/api/errors";
import { randomBytes, toBase64Url, utf8 } from "../../platform/bytes";
import { jpeg } from "../../files/fixtures";
import type { ProfileKeys } from "../content";
import { sealSegment } from "./blob";
import { ownProfileForSharing, shareableKeys } from "./audience";
import { PeerProfiles } from "./resolve";
import { MAX_PHOTOS, OwnProfile, historyKeyOf } from "./own";
import { PersonaView } from "../../platform/store/persona-view";
import type { RecordStore } from "../../platform/store/vault";
import { createAnonymousProfile } from "../anonymous";
import { Computer, startPage, type Page } from "../testing/devices";
import { settle, useDevService } from "../testing/service-fixture";

const fixture = useDevService();
afterEach(() => fixture.dev.faults([]));

const api = (page: Page) => page.engine.runtime.clientOf(null);
const noAnonymous = () => [];

/** What a profile message from `owner` leaves in the receiver's record (the account's, or an anonymous profile's). */
const receiveKeys = (receiver: RecordStore, owner: string, keys: ProfileKeys) =>
  receiver.update((record) => {
    record.profileKeys.set(owner, keys);
    return { record, result: undefined };
  });

async function relationship(page: Page, userId: string): Promise<string | undefined> {
  const answer = await unwrap(api(page).client.get<{ relationship?: string }>("/v1/users/{userId}", { params: { userId } }));
  return answer.relationship;
}

const photoBytes = (side: number) => jpeg(side, side);

describe("encrypted profiles through the development service", () => {
  it("show a connected peer name, bio and photo, and a peer with only a request the name", async () => {
    const run = process.pid;
    const [aliceLogin, bobLogin, carolLogin] = await Promise.all(["pa", "pb", "pc"].map((n) => fixture.dev.account(`${n}_${run}`)));
    await fixture.dev.connect(aliceLogin!, bobLogin!);
    const [alice, bob, carol] = await Promise.all(
      [aliceLogin!, bobLogin!, carolLogin!].map((l) => startPage(fixture.service, new Computer(l, randomBytes(32)))),
    );
    await alice!.engine.directory.openDirectChat(carol!.userId);
    await unwrap(api(alice!).client.put("/v1/privacy", { body: { photo: "connections", bio: "connections" } }));
    const profile = new OwnProfile(api(alice!), historyKeyOf(alice!.vault));
    await profile.setName(alice!.userId, "  Ada ", "Lovelace ");
    await profile.setSegment(alice!.userId, "bio", "Counting engines");
    const { id: photoId } = await profile.addPreparedPhoto(alice!.userId, photoBytes(320), false);

    const own = await ownProfileForSharing(profile, api(alice!), () => alice!.userId)();
    expect(own).toMatchObject({ photo: "connections", bio: "connections" });
    expect(own!.keys.photo?.id).toBe(photoId);
    for (const peer of [bob!, carol!]) {
      const connected = (await relationship(alice!, peer.userId)) === "connected";
      await receiveKeys(peer.vault, alice!.userId, shareableKeys(own!.keys, own!.photo, own!.bio, connected));
    }
    expect(await relationship(alice!, carol!.userId)).toBe("request_sent");

    const seenByBob = await new PeerProfiles(bob!.vault, api(bob!), () => undefined, noAnonymous).resolveProfile(alice!.userId);
    expect(seenByBob).toMatchObject({ first: "Ada", last: "Lovelace", name: "Ada Lovelace", bio: "Counting engines" });
    expect(seenByBob.photo?.type).toBe("image/jpeg");
    expect(new Uint8Array(await seenByBob.photo!.arrayBuffer())).toEqual(photoBytes(320));
    const seenByCarol = await new PeerProfiles(carol!.vault, api(carol!), () => undefined, noAnonymous).resolveProfile(alice!.userId);
    expect(seenByCarol).toEqual({ first: "Ada", last: "Lovelace", name: "Ada Lovelace" });
  });

  it("renaming re-seals: a peer with the old key sees the stored name first, then none, until new keys arrive", async () => {
    const run = process.pid;
    const aliceLogin = await fixture.dev.account(`ra_${run}`);
    const bobLogin = await fixture.dev.account(`rb_${run}`);
    const alice = await startPage(fixture.service, new Computer(aliceLogin, randomBytes(32)));
    const bob = await startPage(fixture.service, new Computer(bobLogin, randomBytes(32)));
    const profile = new OwnProfile(api(alice), historyKeyOf(alice.vault));
    const nameKey = await profile.setName(alice.userId, "Ada", "Lovelace");
    await receiveKeys(bob.vault, alice.userId, { name: nameKey! });
    const changed: string[] = [];
    const profiles = new PeerProfiles(bob.vault, api(bob), (userId) => void changed.push(userId), noAnonymous);
    expect((await profiles.resolveProfile(alice.userId)).name).toBe("Ada Lovelace");
    expect(await (await bob.vault.read()).peerNames.get(alice.userId)).toEqual({ name: "Ada Lovelace", first: "Ada", last: "Lovelace" });

    await profile.setName(alice.userId, "Ada", "King");
    profiles.forget(alice.userId);
    expect((await profiles.resolveProfile(alice.userId)).name).toBe("Ada Lovelace");
    await expect.poll(() => changed).toEqual([alice.userId]);
    expect((await profiles.resolveProfile(alice.userId)).name).toBe("");
    expect(await (await bob.vault.read()).peerNames.get(alice.userId)).toBeUndefined();

    // Locking forgets what was resolved; the stored name is gone too, so the next answer waits.
    const renewed = (await profile.readOwnProfile(alice.userId)).keys;
    await receiveKeys(bob.vault, alice.userId, renewed);
    expect((await profiles.resolveProfile(alice.userId)).name).toBe("");
    profiles.forgetAll();
    expect(await profiles.resolveProfile(alice.userId)).toEqual({ first: "Ada", last: "King", name: "Ada King" });
  });

  it("through the engines: a profile message makes the peer read the profile again, and the new name is announced", async () => {
    const run = process.pid;
    const [aliceLogin, bobLogin] = await Promise.all(["ea", "eb"].map((n) => fixture.dev.account(`${n}_${run}`)));
    await fixture.dev.connect(aliceLogin!, bobLogin!);
    const [alice, bob] = await Promise.all([aliceLogin!, bobLogin!].map((l) => startPage(fixture.service, new Computer(l, randomBytes(32)))));
    await alice!.engine.ownProfile.setName(alice!.userId, "Ada", "Lovelace");
    const chat = await alice!.engine.directory.openDirectChat(bob!.userId);
    await alice!.engine.runtime.settled();
    await settle([alice!, bob!]);
    const announced: string[] = [];
    bob!.engine.runtime.bus.on("profile", ({ userId }) => void announced.push(userId));

    await alice!.engine.receipts.shareProfileWith(await alice!.engine.directory.getChat(chat.id));
    await settle([alice!, bob!]);
    expect(announced).toEqual([alice!.userId]);
    expect((await bob!.engine.profiles.resolveProfile(alice!.userId)).name).toBe("Ada Lovelace");

    // The renamed profile is sealed under a new key; the next profile message carries it.
    await alice!.engine.ownProfile.setName(alice!.userId, "Ada", "King");
    expect((await bob!.engine.profiles.resolveProfile(alice!.userId)).name).toBe("Ada Lovelace");
    await alice!.engine.receipts.shareProfileEverywhere();
    await settle([alice!, bob!]);
    expect(announced).toEqual([alice!.userId, alice!.userId]);
    // Shown from the stored name at once, then announced again once the new name is read.
    expect((await bob!.engine.profiles.resolveProfile(alice!.userId)).name).toBe("Ada Lovelace");
    await expect.poll(() => announced.length).toBe(3);
    expect(await bob!.engine.profiles.resolveProfile(alice!.userId)).toMatchObject({ first: "Ada", last: "King", name: "Ada King" });
  });

  it("open a peer's profile with the keys an anonymous profile received from them", async () => {
    const run = process.pid;
    const [aliceLogin, bobLogin] = await Promise.all(["aa", "ab"].map((n) => fixture.dev.account(`${n}_${run}`)));
    const [alice, bob] = await Promise.all([aliceLogin!, bobLogin!].map((l) => startPage(fixture.service, new Computer(l, randomBytes(32)))));
    const personaView = (id: string) => new PersonaView(alice!.vault, id);
    const chat = await createAnonymousProfile(
      { engine: alice!.engine, personaView, setUpDevice: alice!.setUpDevice, restartRealtime: () => undefined },
      bobLogin!.username,
    );
    await alice!.engine.runtime.settled();
    const nameKey = await bob!.engine.ownProfile.setName(bob!.userId, "Bartholomew", "Finch");
    await receiveKeys(personaView(chat.as!), bob!.userId, { name: nameKey! });
    expect(await (await alice!.vault.read()).profileKeys.get(bob!.userId)).toBeUndefined();
    expect(await alice!.engine.profiles.resolveProfile(bob!.userId)).toEqual({ first: "Bartholomew", last: "Finch", name: "Bartholomew Finch" });
  });

  it("a name stored as plain text by an older client is the whole first name", async () => {
    const login = await fixture.dev.account(`old_${process.pid}`);
    const reader = await startPage(fixture.service, new Computer(await fixture.dev.account(`oldr_${process.pid}`), randomBytes(32)));
    const owner = await startPage(fixture.service, new Computer(login, randomBytes(32)));
    const { blob, key } = await sealSegment((await owner.vault.read()).historyKey!, owner.userId, "name", utf8("Grace Hopper"));
    await unwrap(api(owner).client.put("/v1/profiles/me/segments/{segment}", { params: { segment: "name" }, body: { blob: toBase64Url(blob) } }));
    await receiveKeys(reader.vault, owner.userId, { name: toBase64Url(key) });
    expect(await new PeerProfiles(reader.vault, api(reader), () => undefined, noAnonymous).resolveProfile(owner.userId)).toEqual({
      first: "Grace Hopper",
      last: "",
      name: "Grace Hopper",
    });
    expect((await new OwnProfile(api(owner), historyKeyOf(owner.vault)).readOwnProfile(owner.userId)).first).toBe("Grace Hopper");
  });

  it("photos: a stale key shows none, the 20-photo rule, replacing, deleting and renewing every key", async () => {
    const run = process.pid;
    const alice = await startPage(fixture.service, new Computer(await fixture.dev.account(`ph_${run}`), randomBytes(32)));
    const bob = await startPage(fixture.service, new Computer(await fixture.dev.account(`pv_${run}`), randomBytes(32)));
    const me = alice.userId;
    const profile = new OwnProfile(api(alice), historyKeyOf(alice.vault));
    await profile.setSegment(me, "bio", "first bio");
    const first = await profile.addPreparedPhoto(me, photoBytes(100), false);
    const oldKeys = (await profile.readOwnProfile(me)).keys;
    await receiveKeys(bob.vault, me, oldKeys);
    const bobsView = new PeerProfiles(bob.vault, api(bob), () => undefined, noAnonymous);
    expect((await bobsView.resolveProfile(me)).photo).toBeDefined();

    // A newer current photo: the key Bob holds names another id, so he sees no photo.
    const ids = [first.id];
    for (let i = 1; i < MAX_PHOTOS; i++) ids.push((await profile.addPreparedPhoto(me, photoBytes(100 + i), false)).id);
    bobsView.forget(me);
    const stale = await bobsView.resolveProfile(me);
    expect(stale.photo).toBeUndefined();
    expect(stale.bio).toBe("first bio");

    // Full: the last photo in the list that is not current goes first.
    await profile.setCurrentPhoto(ids[5]!);
    const added = await profile.addPreparedPhoto(me, photoBytes(200), false);
    let photos = await profile.listPhotos(me);
    expect(photos).toHaveLength(MAX_PHOTOS);
    expect(photos.map((p) => p.id)).toEqual([...ids.filter((id) => id !== ids[MAX_PHOTOS - 1]), added.id]);
    expect(photos.filter((p) => p.current).map((p) => p.id)).toEqual([added.id]);

    // Replacing the current photo of a full profile: the oldest photo that is not current makes room, the old current one goes after.
    const replaced = await profile.addPreparedPhoto(me, photoBytes(300), true);
    photos = await profile.listPhotos(me);
    expect(photos.map((p) => p.id)).toEqual([...ids.slice(1, MAX_PHOTOS - 1), replaced.id]);
    expect(photos.at(-1)).toMatchObject({ id: replaced.id, current: true });
    expect(new Uint8Array(await photos.at(-1)!.image.arrayBuffer())).toEqual(photoBytes(300));

    // Full again: a replacing upload the service refuses leaves the current photo in place.
    const kept = await profile.addPreparedPhoto(me, photoBytes(310), false);
    await fixture.dev.faults([{ path: "^/v1/profiles/me/photos$", status: 503 }]);
    await expect(profile.addPreparedPhoto(me, photoBytes(320), true)).rejects.toBeInstanceOf(ApiError);
    await fixture.dev.faults([]);
    photos = await profile.listPhotos(me);
    expect(photos.filter((p) => p.current).map((p) => p.id)).toEqual([kept.id]);
    expect(photos.map((p) => p.id)).toEqual([...ids.slice(2, MAX_PHOTOS - 1), replaced.id, kept.id]);

    await profile.deletePhoto(ids[2]!);
    await profile.deleteCurrentPhoto(me);
    photos = await profile.listPhotos(me);
    expect(photos.some((p) => p.id === ids[2] || p.id === kept.id || p.current)).toBe(false);
    await profile.setCurrentPhoto(ids[3]!);

    // Renewing seals everything again: every key changes, the photo keeps its bytes under a new id.
    await profile.setName(me, "Ada", "");
    const before = await profile.readOwnProfile(me);
    await receiveKeys(bob.vault, me, before.keys);
    await profile.renewProfileKeys(me);
    const after = await profile.readOwnProfile(me);
    expect(after).toMatchObject({ name: "Ada", bio: "first bio" });
    expect(after.keys.name).not.toBe(before.keys.name);
    expect(after.keys.bio).not.toBe(before.keys.bio);
    expect(after.keys.photo!.id).not.toBe(before.keys.photo!.id);
    expect(new Uint8Array(await after.photo!.image.arrayBuffer())).toEqual(new Uint8Array(await before.photo!.image.arrayBuffer()));
    bobsView.forget(me);
    expect(await bobsView.resolveProfile(me)).toEqual({ first: "", last: "", name: "" });
  });

  it("refuses own edits with their texts, and every own operation without the history key", async () => {
    const page = await startPage(fixture.service, new Computer(await fixture.dev.account(`ed_${process.pid}`), randomBytes(32)));
    const profile = new OwnProfile(api(page), historyKeyOf(page.vault));
    await expect(profile.setName(page.userId, "a".repeat(65), "")).rejects.toThrow("First and last name can be up to 64 characters each.");
    await expect(profile.setSegment(page.userId, "bio", "b".repeat(301))).rejects.toThrow("Bios can be up to 300 characters.");
    await expect(profile.setSegment(page.userId, "name", "n".repeat(65))).rejects.toThrow("Names can be up to 64 characters.");
    expect(await profile.setSegment(page.userId, "bio", "  ")).toBeNull();
    await profile.setName(page.userId, "Solo", "");
    expect(await profile.setName(page.userId, " ", "")).toBeNull();
    expect((await profile.readOwnProfile(page.userId)).keys).toEqual({});

    const keyless = new OwnProfile(api(page), async () => null);
    const message = "This device does not hold the history key. Log in again.";
    await expect(keyless.readOwnProfile(page.userId)).rejects.toThrow(message);
    await expect(keyless.setName(page.userId, "A", "B")).rejects.toMatchObject({ name: "NoHistoryKey", message });
    await expect(keyless.deleteCurrentPhoto(page.userId)).rejects.toThrow(message);
    expect(await ownProfileForSharing(keyless, api(page), () => page.userId)()).toBeNull();
  });
});
