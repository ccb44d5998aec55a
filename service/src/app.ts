import type { Db } from "./store/database.ts";
import type { Hub } from "./realtime/hub.ts";
import type { Sessions } from "./security/sessions.ts";
import type { Users } from "./store/users.ts";
import type { Chats } from "./store/chats.ts";
import type { Inbox } from "./store/inbox.ts";
import type { Limits } from "./settings.ts";
import type { UpdateSigner } from "./updates/minisign.ts";
import type { Faults } from "./http/faults.ts";
import type { RateLimiter } from "./security/rate.ts";

/** Everything a route needs, made once at start. */
export interface App {
  db: Db;
  hub: Hub;
  sessions: Sessions;
  users: Users;
  chats: Chats;
  inbox: Inbox;
  limits: Limits;
  signer: UpdateSigner;
  faults: Faults;
  rate: RateLimiter;
  origin(): string;
}
