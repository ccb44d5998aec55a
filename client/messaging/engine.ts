import { FileTransfer } from "../files/transfer";
import { Archive } from "./history/archive";
import { HistoryCache } from "./history/cache";
import { MessageSearch } from "./history/search";
import { Directory } from "./directory";
import { DeviceKeys } from "./group/device-keys";
import { GroupKeeper } from "./group/keeper";
import { Poster } from "./group/post";
import { ItemApplier } from "./inbox/apply";
import { InboxReader } from "./inbox/reader";
import { MarksAndDrafts } from "./marks";
import { PinnedPeers } from "./peers";
import { PrivacySnapshot } from "./privacy";
import { ownProfileForSharing } from "./profiles/audience";
import { PeerProfiles } from "./profiles/resolve";
import { OwnProfile, historyKeyOf } from "./profiles/own";
import type { ReadOwnProfile } from "./receipts";
import { Receipts } from "./receipts";
import type { EngineSetting } from "./runtime";
import { Runtime } from "./runtime";
import { Sender } from "./send";

export interface MessagingSetting extends EngineSetting {
  /** The user's own profile keys and audiences; by default read from the encrypted profile. */
  readOwnProfile?: ReadOwnProfile;
}

/** The messaging engine of one page, wired from its parts. */
export function createMessaging(setting: MessagingSetting) {
  const runtime = new Runtime(setting);
  const peers = new PinnedPeers(setting.vault, setting.cache);
  runtime.onUserChange(() => peers.reset());
  const isActive = (chat: { id: string; as: string | null }) => {
    const active = chat.as === null || runtime.isStarted(chat.as);
    if (active) runtime.notePersona(chat.id, chat.as);
    return active;
  };
  const cache = new HistoryCache(runtime, isActive);
  const archive = new Archive(runtime, cache);
  const directory = new Directory(runtime, peers, cache);
  const keys = new DeviceKeys(runtime, directory);
  const groups = new GroupKeeper(runtime, directory, keys, setting.steps);
  const privacy = new PrivacySnapshot(runtime);
  const marks = new MarksAndDrafts(runtime);
  const poster = new Poster(runtime, setting.steps, groups);
  const ownProfile = new OwnProfile(setting.api(null), historyKeyOf(setting.vault));
  const readOwnProfile = setting.readOwnProfile ?? ownProfileForSharing(ownProfile, setting.api(null), () => runtime.identity().userId);
  const receipts = new Receipts(runtime, directory, groups, poster, marks, privacy, readOwnProfile);
  const profiles = new PeerProfiles(
    setting.vault,
    setting.api(null),
    (userId) => runtime.bus.emit("profile", { userId }),
    () => runtime.anonymousRecords(),
  );
  runtime.onUserChange(() => profiles.forgetAll());
  const files = new FileTransfer({ api: (persona) => runtime.clientOf(persona) });
  const applier = new ItemApplier(runtime, directory, keys, groups, privacy, cache);
  const inbox = new InboxReader(
    runtime,
    setting.steps,
    applier,
    groups,
    keys,
    directory,
    archive,
    cache,
    (...args) => receipts.sendDelivered(...args),
    (userId) => profiles.forget(userId),
  );
  const sender = new Sender(runtime, directory, groups, poster, privacy, cache, archive, files);
  const search = new MessageSearch(archive, runtime.bus, () => runtime.identity().userId);
  const alsoForget = new Set<() => void>();
  const forgetDecrypted = (): void => {
    setting.cache.forget();
    cache.forget();
    search.forget();
    profiles.forgetAll();
    receipts.forgetOwnProfile();
    setting.dropTypingKeys?.();
    alsoForget.forEach((forget) => forget());
  };
  setting.vault.onChange((status) => {
    if (status !== "unlocked") forgetDecrypted();
  });
  // A peer's new profile keys may change what they should get of ours.
  runtime.bus.on("profile", ({ userId }) => {
    for (const chatId of peers.chatsWith(userId)) {
      if (runtime.personaOf(chatId) === null) runtime.background(async () => receipts.shareProfileWith(await directory.getChat(chatId, null)));
    }
  });

  return {
    runtime,
    directory,
    groups,
    keys,
    privacy,
    marks,
    receipts,
    ownProfile,
    profiles,
    files,
    inbox,
    sender,
    archive,
    cache,
    search,
    /** Drops every decrypted copy and key the engine keeps in memory; runs whenever the vault leaves "unlocked". */
    forgetDecrypted,
    /** Adds decrypted copies kept outside the engine (downloaded media) to what `forgetDecrypted` drops. */
    onForgetDecrypted(forget: () => void): () => void {
      alsoForget.add(forget);
      return () => alsoForget.delete(forget);
    },
    startMessaging(userId: string, deviceId: string): void {
      runtime.startMessaging(userId, deviceId);
      void runtime.background(() => privacy.loadPrivacy());
    },
  };
}

export type Messaging = ReturnType<typeof createMessaging>;
