import Database from "better-sqlite3";

export type Db = Database.Database;

const SCHEMA = `
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('account', 'persona')),
  username TEXT UNIQUE COLLATE NOCASE,
  name TEXT NOT NULL DEFAULT '',
  owner_id TEXT REFERENCES users(id),
  target_id TEXT REFERENCES users(id),
  quota_bytes INTEGER,
  max_file_bytes INTEGER,
  privacy TEXT NOT NULL DEFAULT '{}',
  email TEXT COLLATE NOCASE,
  -- an account's sessions unused this long end
  session_ttl_days INTEGER NOT NULL DEFAULT 90,
  -- the account is deleted after this many months without activity
  inactive_delete_months INTEGER NOT NULL DEFAULT 6,
  -- a deleted account keeps only its id
  deleted_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS users_owner ON users(owner_id);

CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  confirmed INTEGER NOT NULL,
  device_name TEXT NOT NULL,
  platform TEXT NOT NULL,
  app_version TEXT NOT NULL,
  refresh_hash TEXT UNIQUE,
  -- the refresh token before the last swap, good until the new pair is first used
  prev_refresh_hash TEXT,
  -- the access token handed out with the newest pair
  fresh_access_hash TEXT,
  created_at INTEGER NOT NULL,
  last_active INTEGER NOT NULL,
  ended_at INTEGER
);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);

CREATE TABLE IF NOT EXISTS spent_refresh_tokens (
  hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id)
);

CREATE TABLE IF NOT EXISTS access_tokens (
  hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id),
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS access_tokens_session ON access_tokens(session_id);

CREATE TABLE IF NOT EXISTS devices (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id),
  user_id TEXT NOT NULL REFERENCES users(id),
  signature_key BLOB NOT NULL,
  credential BLOB NOT NULL,
  next_seq INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  UNIQUE (session_id, user_id)
);
CREATE INDEX IF NOT EXISTS devices_user ON devices(user_id);

CREATE TABLE IF NOT EXISTS key_packages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  data BLOB NOT NULL,
  last_resort INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS key_packages_device ON key_packages(device_id, last_resort, id);

-- the devices whose packages someone was handed while their contact request was open
CREATE TABLE IF NOT EXISTS key_package_claims (
  claimer_id TEXT NOT NULL REFERENCES users(id),
  device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  PRIMARY KEY (claimer_id, device_id)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS chats (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('direct', 'self')),
  pair_key TEXT UNIQUE,
  epoch INTEGER NOT NULL DEFAULT 0,
  auto_delete_seconds INTEGER NOT NULL DEFAULT 0,
  group_info BLOB,
  group_info_epoch INTEGER,
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS chat_members (
  chat_id TEXT NOT NULL REFERENCES chats(id),
  user_id TEXT NOT NULL REFERENCES users(id),
  position INTEGER NOT NULL,
  pinned INTEGER NOT NULL DEFAULT 0,
  archived INTEGER NOT NULL DEFAULT 0,
  marked_unread INTEGER NOT NULL DEFAULT 0,
  hidden INTEGER NOT NULL DEFAULT 0,
  muted_until TEXT,
  PRIMARY KEY (chat_id, user_id)
);
CREATE INDEX IF NOT EXISTS chat_members_user ON chat_members(user_id);

CREATE TABLE IF NOT EXISTS chat_devices (
  chat_id TEXT NOT NULL REFERENCES chats(id),
  device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  PRIMARY KEY (chat_id, device_id)
);
CREATE INDEX IF NOT EXISTS chat_devices_device ON chat_devices(device_id);

CREATE TABLE IF NOT EXISTS connections (
  user_id TEXT NOT NULL REFERENCES users(id),
  other_id TEXT NOT NULL REFERENCES users(id),
  PRIMARY KEY (user_id, other_id)
);

CREATE TABLE IF NOT EXISTS contact_requests (
  id TEXT PRIMARY KEY,
  from_user TEXT NOT NULL REFERENCES users(id),
  to_user TEXT NOT NULL REFERENCES users(id),
  status TEXT NOT NULL CHECK (status IN ('pending', 'accepted', 'declined')),
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS contact_requests_to ON contact_requests(to_user, status);
CREATE INDEX IF NOT EXISTS contact_requests_from ON contact_requests(from_user, status);

CREATE TABLE IF NOT EXISTS messages (
  chat_id TEXT NOT NULL REFERENCES chats(id),
  message_id TEXT NOT NULL,
  sender_id TEXT NOT NULL,
  sender_device TEXT NOT NULL,
  delete_token_hash BLOB NOT NULL,
  quiet INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER,
  PRIMARY KEY (chat_id, message_id)
);
CREATE INDEX IF NOT EXISTS messages_expiry ON messages(expires_at) WHERE expires_at IS NOT NULL;

CREATE TABLE IF NOT EXISTS inbox (
  device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  kind TEXT NOT NULL,
  chat_id TEXT NOT NULL,
  message_id TEXT,
  payload BLOB,
  quiet INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (device_id, seq)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS archive (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner_id TEXT NOT NULL REFERENCES users(id),
  chat_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  blob BLOB NOT NULL,
  UNIQUE (owner_id, chat_id, message_id)
);
CREATE INDEX IF NOT EXISTS archive_page ON archive(owner_id, chat_id, id);

CREATE TABLE IF NOT EXISTS profile_segments (
  user_id TEXT NOT NULL REFERENCES users(id),
  segment TEXT NOT NULL,
  blob BLOB NOT NULL,
  PRIMARY KEY (user_id, segment)
);

CREATE TABLE IF NOT EXISTS profile_photos (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  blob BLOB NOT NULL,
  current INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS profile_photos_user ON profile_photos(user_id);

CREATE TABLE IF NOT EXISTS files (
  id TEXT PRIMARY KEY,
  chat_id TEXT NOT NULL REFERENCES chats(id),
  owner_id TEXT NOT NULL REFERENCES users(id),
  size INTEGER NOT NULL,
  chunk_size INTEGER NOT NULL,
  chunk_count INTEGER NOT NULL,
  complete INTEGER NOT NULL,
  message_id TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS files_owner ON files(owner_id);
CREATE INDEX IF NOT EXISTS files_message ON files(chat_id, message_id);
CREATE INDEX IF NOT EXISTS files_stray ON files(created_at) WHERE message_id IS NULL;

CREATE TABLE IF NOT EXISTS file_chunks (
  file_id TEXT NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (file_id, idx)
);

CREATE TABLE IF NOT EXISTS official_posts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  text TEXT NOT NULL,
  -- the one account a post is for; null for everyone
  recipient_id TEXT REFERENCES users(id),
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS pow_challenges (
  challenge TEXT PRIMARY KEY,
  purpose TEXT NOT NULL,
  difficulty INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);

-- sign-in flows, keyed by the hash of their id (a bearer secret of the signing-in device)
CREATE TABLE IF NOT EXISTS signin_flows (
  id_hash TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('signup', 'login', 'qr')),
  email TEXT COLLATE NOCASE,
  user_id TEXT REFERENCES users(id),
  number INTEGER NOT NULL,
  device_name TEXT NOT NULL,
  platform TEXT NOT NULL,
  app_version TEXT NOT NULL,
  confirmed_by TEXT CHECK (confirmed_by IN ('email', 'app', 'approval')),
  totp_passed INTEGER NOT NULL DEFAULT 0,
  totp_tries_left INTEGER NOT NULL,
  username TEXT COLLATE NOCASE,
  approval_id TEXT UNIQUE,
  approval TEXT CHECK (approval IN ('asked', 'approved', 'denied')),
  -- the history key sealed by the approving device for a QR login, relayed unread at login finish
  qr_key BLOB,
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS signin_flows_user ON signin_flows(user_id);
CREATE INDEX IF NOT EXISTS signin_flows_username ON signin_flows(username);
CREATE INDEX IF NOT EXISTS signin_flows_expiry ON signin_flows(expires_at);

-- the codes a QR flow shows, by hash; a refresh adds one and the one before stays good until it runs out
CREATE TABLE IF NOT EXISTS qr_tokens (
  hash TEXT PRIMARY KEY,
  flow_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS qr_tokens_flow ON qr_tokens(flow_hash, expires_at);

-- one-time codes by e-mail or in the app, the newest of each flow only
CREATE TABLE IF NOT EXISTS codes (
  flow_hash TEXT PRIMARY KEY,
  channel TEXT NOT NULL CHECK (channel IN ('email', 'app')),
  code_hash TEXT NOT NULL,
  tries_left INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS history_seals (
  user_id TEXT PRIMARY KEY REFERENCES users(id),
  recovery BLOB,
  password BLOB,
  password_record TEXT
);

-- OPAQUE exchanges in progress: logins hold the service's state, registrations none
CREATE TABLE IF NOT EXISTS password_flows (
  id_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id),
  kind TEXT NOT NULL CHECK (kind IN ('unlock', 'reauth', 'register')),
  state TEXT,
  expires_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS password_tries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL REFERENCES users(id),
  at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS password_tries_user ON password_tries(user_id, at);

CREATE TABLE IF NOT EXISTS reauth_flows (
  id_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id),
  expires_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS reauth_tokens (
  hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id),
  expires_at INTEGER NOT NULL
);

-- e-mail changes waiting for the codes sent to the current and the new address, both by hash
CREATE TABLE IF NOT EXISTS email_changes (
  id_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id),
  new_email TEXT NOT NULL,
  current_code_hash TEXT NOT NULL,
  new_code_hash TEXT NOT NULL,
  tries_left INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS authenticators (
  user_id TEXT PRIMARY KEY REFERENCES users(id),
  secret TEXT NOT NULL,
  last_counter INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS authenticator_setups (
  id_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  secret TEXT NOT NULL,
  tries_left INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS backup_codes (
  user_id TEXT NOT NULL REFERENCES users(id),
  hash TEXT NOT NULL,
  PRIMARY KEY (user_id, hash)
) WITHOUT ROWID;

-- a session's request for the history key and the verified exchange that answers it, relayed as opaque bytes
CREATE TABLE IF NOT EXISTS key_requests (
  session_id TEXT PRIMARY KEY REFERENCES sessions(id),
  user_id TEXT NOT NULL REFERENCES users(id),
  public_key BLOB NOT NULL,
  commitment BLOB NOT NULL,
  answer BLOB,
  answered_by TEXT,
  reveal BLOB,
  reply BLOB,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS key_requests_user ON key_requests(user_id);

-- what happened to each account's sign-in protection, shown as its security notices
CREATE TABLE IF NOT EXISTS security_events (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  kind TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS security_events_user ON security_events(user_id, created_at);

-- e-mail of the development service, which never leaves the machine
CREATE TABLE IF NOT EXISTS dev_mail (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  recipient TEXT NOT NULL COLLATE NOCASE,
  subject TEXT NOT NULL,
  text TEXT NOT NULL,
  code TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS dev_mail_recipient ON dev_mail(recipient, id);

CREATE TABLE IF NOT EXISTS releases (
  id TEXT PRIMARY KEY,
  target TEXT NOT NULL,
  arch TEXT NOT NULL,
  version TEXT NOT NULL,
  notes TEXT,
  pub_date TEXT NOT NULL,
  package BLOB NOT NULL,
  signature TEXT NOT NULL,
  UNIQUE (target, arch, version)
);
`;

/** Columns added after the first data folders were made; their tables get them on open. */
const ADDED_COLUMNS: [table: string, column: string, definition: string][] = [
  ["sessions", "prev_refresh_hash", "TEXT"],
  ["sessions", "fresh_access_hash", "TEXT"],
  ["users", "email", "TEXT COLLATE NOCASE"],
  ["official_posts", "recipient_id", "TEXT REFERENCES users(id)"],
  ["signin_flows", "qr_key", "BLOB"],
  ["users", "session_ttl_days", "INTEGER NOT NULL DEFAULT 90"],
  ["users", "inactive_delete_months", "INTEGER NOT NULL DEFAULT 6"],
  ["users", "deleted_at", "INTEGER"],
];

/** Indexes over added columns, made once the columns exist. */
const LATER_INDEXES = `
CREATE UNIQUE INDEX IF NOT EXISTS sessions_prev_refresh ON sessions(prev_refresh_hash);
CREATE UNIQUE INDEX IF NOT EXISTS users_email ON users(email);
CREATE INDEX IF NOT EXISTS official_posts_recipient ON official_posts(recipient_id, id);
`;

function addMissingColumns(db: Db): void {
  for (const [table, column, definition] of ADDED_COLUMNS) {
    const present = (db.prepare(`PRAGMA table_info(${table})`).all() as { name: string }[]).some((c) => c.name === column);
    if (!present) db.exec(`ALTER TABLE ${table} ADD COLUMN ${column} ${definition}`);
  }
}

export function openDatabase(file: string): Db {
  const db = new Database(file);
  db.pragma("journal_mode = WAL");
  db.pragma("synchronous = NORMAL");
  db.pragma("foreign_keys = ON");
  db.pragma("busy_timeout = 5000");
  db.transaction(() => {
    db.exec(SCHEMA);
    addMissingColumns(db);
    db.exec(LATER_INDEXES);
  })();
  return db;
}
