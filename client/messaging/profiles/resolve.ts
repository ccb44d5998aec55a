// Other people's profiles, opened with the keys they shared. Names are remembered in the vault
// record so a chat shows them at once; the service is asked again in the background.
import { asBytes, fromBase64Url, fromUtf8 } from "../../platform/bytes";
import type { IdentityApi } from "../../platform/device/setup";
import type { RecordStore } from "../../platform/store/vault";
import { isImageKind } from "../../files/kinds";
import { detectKind, dimensionsAllowed, imageSize, SNIFF_WINDOW } from "../../files/sniff";
import { checkProfileKeys, type ProfileKeys } from "../content";
import { decodeName, nameOf, openSegment, type ProfileName } from "./blob";
import { currentPhoto, fetchPhotoBlob, fetchProfile } from "./service";

export interface PeerProfile extends ProfileName {
  bio?: string;
  photo?: Blob;
}

const empty = (): PeerProfile => nameOf("", "");

async function open(key: string | undefined, ownerId: string, segment: "name" | "bio" | "photo", blob: Uint8Array | null | undefined) {
  if (!key || !blob) return null;
  try {
    return await openSegment(fromBase64Url(key), ownerId, segment, blob);
  } catch {
    return null;
  }
}

function showablePhoto(plain: Uint8Array): Blob | undefined {
  const head = plain.subarray(0, SNIFF_WINDOW);
  const kind = detectKind(head);
  if (!kind || !isImageKind(kind)) return undefined;
  const dims = imageSize(head, kind);
  return dims && dimensionsAllowed(dims) ? new Blob([asBytes(plain)], { type: kind }) : undefined;
}

/**
 * Opens what the keys allow; wrong keys and damaged blobs leave their part out. Null when the
 * profile could not be read at all (so nothing is concluded from a failed request).
 */
async function openPeerProfile(api: IdentityApi, userId: string, keys: ProfileKeys | undefined): Promise<PeerProfile | null> {
  if (!keys || Object.keys(keys).length === 0) return empty();
  let stored;
  try {
    stored = await fetchProfile(api, userId);
  } catch {
    return null;
  }
  const profile = empty();
  const name = await open(keys.name, userId, "name", stored.segments.get("name"));
  if (name) {
    try {
      Object.assign(profile, decodeName(name));
    } catch {
      // not text: no name
    }
  }
  const bio = await open(keys.bio, userId, "bio", stored.segments.get("bio"));
  if (bio) {
    try {
      profile.bio = fromUtf8(bio);
    } catch {
      // not text: no bio
    }
  }
  const current = currentPhoto(stored);
  if (keys.photo && current && current.id === keys.photo.id) {
    const blob = await fetchPhotoBlob(api, userId, current.id).catch(() => null);
    const plain = await open(keys.photo.key, userId, "photo", blob);
    const photo = plain ? showablePhoto(plain) : undefined;
    if (photo) profile.photo = photo;
  }
  return profile;
}

interface StoredName {
  name: string;
  first: string;
  last: string;
}

function storedName(value: unknown): StoredName | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const { name, first, last } = value as Record<string, unknown>;
  if (typeof name !== "string" || name === "") return undefined;
  return { name, first: typeof first === "string" ? first : "", last: typeof last === "string" ? last : "" };
}

/** The cached resolution of people's profiles over the record's `peerNames`. */
export class PeerProfiles {
  private readonly resolved = new Map<string, PeerProfile>();
  private readonly running = new Map<string, { done: Promise<PeerProfile> }>();
  private names: Map<string, StoredName> | null = null;

  constructor(
    /** The account's record: `profileKeys` and `peerNames`. */
    private readonly store: RecordStore,
    private readonly api: IdentityApi,
    /** Raised when a person shown from the stored name turns out to look different. */
    private readonly onChanged: (userId: string) => void,
    /** The records of the running anonymous profiles, which keep the keys people gave them. */
    private readonly anonymousRecords: () => readonly RecordStore[],
  ) {}

  async resolveProfile(userId: string): Promise<PeerProfile> {
    const known = this.resolved.get(userId);
    if (known) return known;
    const stored = (await this.storedNames()).get(userId);
    const running = this.running.get(userId)?.done ?? this.start(userId, stored);
    return stored ? nameOf(stored.first, stored.last) : running;
  }

  /** A profile message from the person: the next request reads their profile again. */
  forget(userId: string): void {
    this.resolved.delete(userId);
    this.running.delete(userId);
  }

  /** The vault left the unlocked state. */
  forgetAll(): void {
    this.resolved.clear();
    this.running.clear();
    this.names = null;
  }

  private start(userId: string, stored: StoredName | undefined): Promise<PeerProfile> {
    const entry = {} as { done: Promise<PeerProfile> };
    const current = () => this.running.get(userId) === entry;
    entry.done = (async () => {
      const profile = await openPeerProfile(this.api, userId, await this.keysOf(userId));
      if (!current()) return profile ?? empty();
      this.running.delete(userId);
      if (!profile) return stored ? nameOf(stored.first, stored.last) : empty();
      this.resolved.set(userId, profile);
      try {
        await this.rememberName(userId, profile);
      } catch {
        // not stored this time: the next resolution stores it
      }
      if (stored && (stored.name !== profile.name || profile.photo)) this.onChanged(userId);
      return profile;
    })();
    this.running.set(userId, entry);
    entry.done.catch(() => {
      if (current()) this.running.delete(userId);
    });
    return entry.done;
  }

  /** The person's keys from the account's record, else from the first anonymous profile they gave keys to. */
  private async keysOf(userId: string): Promise<ProfileKeys | undefined> {
    for (const store of [this.store, ...this.anonymousRecords()]) {
      const keys = checkProfileKeys(await (await store.read()).profileKeys.get(userId));
      if (keys && Object.keys(keys).length > 0) return keys;
    }
    return undefined;
  }

  private async storedNames(): Promise<Map<string, StoredName>> {
    if (this.names) return this.names;
    const names = new Map<string, StoredName>();
    for (const [userId, value] of await (await this.store.read()).peerNames.all()) {
      const name = storedName(value);
      if (name) names.set(userId, name);
    }
    return (this.names ??= names);
  }

  private async rememberName(userId: string, profile: PeerProfile): Promise<void> {
    const names = await this.storedNames();
    const before = names.get(userId);
    if (before?.name === profile.name && before.first === profile.first && before.last === profile.last) return;
    if (!before && profile.name === "") return;
    if (profile.name === "") names.delete(userId);
    else names.set(userId, { name: profile.name, first: profile.first, last: profile.last });
    await this.store.update((record) => {
      if (profile.name === "") record.peerNames.delete(userId);
      else record.peerNames.set(userId, { name: profile.name, first: profile.first, last: profile.last });
      return { record, result: undefined };
    });
  }
}
