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
import type { Challenges } from "./store/challenges.ts";
import type { SignInFlows } from "./store/flows.ts";
import type { Codes } from "./store/codes.ts";
import type { HistorySeals } from "./store/seals.ts";
import type { PasswordFlows } from "./store/password-flows.ts";
import type { Reauth } from "./store/reauth.ts";
import type { Authenticators } from "./store/authenticators.ts";
import type { Mailbox } from "./store/mailbox.ts";
import type { Mailer } from "./mail.ts";
import type { PasswordServer } from "./security/opaque.ts";
import type { SecurityEvents } from "./store/security-events.ts";
import type { KeyRequests } from "./store/key-requests.ts";
import type { EmailChanges } from "./store/email-changes.ts";
import type { AccountRemoval } from "./store/account-removal.ts";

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
  challenges: Challenges;
  flows: SignInFlows;
  codes: Codes;
  seals: HistorySeals;
  passwordFlows: PasswordFlows;
  reauth: Reauth;
  authenticators: Authenticators;
  mailbox: Mailbox;
  mailer: Mailer;
  passwords: PasswordServer;
  securityEvents: SecurityEvents;
  keyRequests: KeyRequests;
  emailChanges: EmailChanges;
  accountRemoval: AccountRemoval;
  /** Proof-of-work challenges per address. */
  signIns: RateLimiter;
  /** One-time codes per e-mail address. */
  codeSends: RateLimiter;
  /** Wrong authenticator or backup codes per account in the settings. */
  totpTries: RateLimiter;
  origin(): string;
}
