// Where each piece of an identity's record lives in the vault database. Every entry but "meta" is
// sealed on its own, with its key and the user id as additional data, so that no entry can stand
// in for another: not another group's part, not another identity's record, not another user's.
import { utf8 } from "../bytes";
import type { Bytes } from "../bytes";

/** An identity of the vault: an anonymous profile's persona id, or null for the account. */
export type Who = string | null;

/** The members of a record that grow with its chats and people: one entry per chat, person or queued item. */
export type KeyedName = "marks" | "profileKeys" | "profileShared" | "pendingArchive" | "pendingSends" | "peerNames" | "chatPeers";

const keyedFolders: Record<KeyedName, string> = {
  marks: "marks/",
  profileKeys: "profile-keys/",
  profileShared: "profile-shared/",
  pendingArchive: "pending-archive/",
  pendingSends: "pending-sends/",
  peerNames: "peer-names/",
  chatPeers: "chat-peers/",
};

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

/** The prefix of every entry of the identity. */
export const identityPrefix = (who: Who): string => (who === null ? "a/" : `p/${encodeURIComponent(who)}/`);

/** The identity's small members (device id, inbox position, drafts and so on). */
export const recordKey = (who: Who): string => `${identityPrefix(who)}record`;

/** The device core's device part. */
export const devicePartKey = (who: Who): string => `${identityPrefix(who)}device`;

/** A group's or key package's part of the device state. */
export const partKey = (who: Who, kind: "group" | "keyPackage", id: Uint8Array): string =>
  `${identityPrefix(who)}${kind === "group" ? "group/" : "key-package/"}${hex(id)}`;

export const keyedPrefix = (who: Who, name: KeyedName): string => `${identityPrefix(who)}${keyedFolders[name]}`;

export const keyedKey = (who: Who, name: KeyedName, key: string): string => `${keyedPrefix(who, name)}${encodeURIComponent(key)}`;

/** The member key of a keyed entry's database key. */
export const memberKeyOf = (entryKey: string, prefix: string): string => decodeURIComponent(entryKey.slice(prefix.length));

/** The additional data of a sealed entry: it names the entry and the vault's user. */
export const entryLabel = (entryKey: string, userId: string): Bytes => utf8(`corvane vault v2 ${entryKey} ${userId}`);
