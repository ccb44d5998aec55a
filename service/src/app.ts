import type { Db } from "./store/database.ts";
import type { Hub } from "./realtime/hub.ts";
import type { Sessions } from "./security/sessions.ts";
import type { Users } from "./store/users.ts";
import type { Contacts } from "./store/contacts.ts";
import type { Chats } from "./store/chats.ts";
import type { Devices } from "./store/devices.ts";
import type { Inbox } from "./store/inbox.ts";
import type { Messages } from "./store/messages.ts";
import type { Archive } from "./store/archive.ts";
import type { Profiles } from "./store/profiles.ts";
import type { Files } from "./store/files.ts";
import type { Releases } from "./store/releases.ts";
import type { OfficialPosts } from "./store/official.ts";
import type { Limits } from "./settings.ts";
import type { UpdateSigner } from "./updates/minisign.ts";
import type { Faults } from "./http/faults.ts";
import type { RateLimiter } from "./security/rate.ts";

/** Everything a route needs, made once at start. */
export interface App {
  /** For transactions only; the SQL lives in the stores. */
  db: Db;
  hub: Hub;
  sessions: Sessions;
  users: Users;
  contacts: Contacts;
  chats: Chats;
  devices: Devices;
  inbox: Inbox;
  messages: Messages;
  archive: Archive;
  profiles: Profiles;
  files: Files;
  releases: Releases;
  official: OfficialPosts;
  limits: Limits;
  signer: UpdateSigner;
  faults: Faults;
  rate: RateLimiter;
  /** Key-package claims per claimer and owner. */
  claims: RateLimiter;
  origin(): string;
}
