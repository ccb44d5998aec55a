import type { Db } from "./database.ts";

/**
 * Deletes an account with everything it keeps on the service: its sessions with their devices,
 * inboxes and tokens, its anonymous profiles, chats with itself, memberships, archive, profiles,
 * files, contacts, sign-in state, sealed keys and notices. What others keep (their chats with it,
 * the messages it sent them) stays theirs. The account's row stays as an empty stone, without
 * name or address, so that others' records of it still point somewhere; the name and the address
 * are free again.
 */
export class AccountRemoval {
  constructor(private readonly db: Db) {}

  remove(accountId: string, now: number): void {
    const run = (sql: string, ...params: unknown[]) => this.db.prepare(sql).run(...params);
    const ids = (sql: string, ...params: unknown[]) => (this.db.prepare(sql).all(...params) as { id: string }[]).map((r) => r.id);
    this.db.transaction(() => {
      // the account and its anonymous profiles
      const identities = ids("SELECT id FROM users WHERE id = ? OR owner_id = ?", accountId, accountId);
      for (const id of identities) {
        const selfChats = ids("SELECT c.id FROM chats c JOIN chat_members m ON m.chat_id = c.id WHERE m.user_id = ? AND c.kind = 'self'", id);
        run("DELETE FROM devices WHERE user_id = ?", id);
        run("DELETE FROM key_package_claims WHERE claimer_id = ?", id);
        run("DELETE FROM files WHERE owner_id = ?", id);
        run("DELETE FROM archive WHERE owner_id = ?", id);
        run("DELETE FROM chat_members WHERE user_id = ?", id);
        for (const chatId of selfChats) {
          run("DELETE FROM files WHERE chat_id = ?", chatId);
          run("DELETE FROM messages WHERE chat_id = ?", chatId);
          run("DELETE FROM chat_devices WHERE chat_id = ?", chatId);
          run("DELETE FROM chats WHERE id = ?", chatId);
        }
        run("DELETE FROM profile_segments WHERE user_id = ?", id);
        run("DELETE FROM profile_photos WHERE user_id = ?", id);
        run("DELETE FROM connections WHERE user_id = ? OR other_id = ?", id, id);
        run("DELETE FROM contact_requests WHERE from_user = ? OR to_user = ?", id, id);
      }
      run("DELETE FROM official_posts WHERE recipient_id = ?", accountId);
      const flows = "SELECT id_hash FROM signin_flows WHERE user_id = ?";
      run(`DELETE FROM codes WHERE flow_hash IN (${flows})`, accountId);
      run(`DELETE FROM qr_tokens WHERE flow_hash IN (${flows})`, accountId);
      run("DELETE FROM signin_flows WHERE user_id = ?", accountId);
      // table names from fixed lists; values are bound
      for (const table of ["history_seals", "password_tries", "authenticators", "authenticator_setups", "backup_codes", "security_events", "key_requests"]) {
        run(`DELETE FROM ${table} WHERE user_id = ?`, accountId);
      }
      for (const table of ["password_flows", "reauth_flows", "reauth_tokens", "email_changes", "access_tokens", "spent_refresh_tokens"]) {
        run(`DELETE FROM ${table} WHERE session_id IN (SELECT id FROM sessions WHERE user_id = ?)`, accountId);
      }
      run("DELETE FROM sessions WHERE user_id = ?", accountId);
      for (const id of identities) {
        run("UPDATE users SET username = NULL, email = NULL, name = '', privacy = '{}', quota_bytes = NULL, max_file_bytes = NULL, deleted_at = ? WHERE id = ?", now, id);
      }
    })();
  }

  /** Accounts whose last activity is before `before` and whose inactivity choice is `months`, at most `limit`. */
  inactive(months: number, before: number, limit: number): string[] {
    const rows = this.db
      .prepare(
        `SELECT u.id FROM users u WHERE u.kind = 'account' AND u.deleted_at IS NULL AND u.inactive_delete_months = ?
         AND COALESCE((SELECT MAX(s.last_active) FROM sessions s WHERE s.user_id = u.id), u.created_at) < ? LIMIT ?`,
      )
      .all(months, before, limit) as { id: string }[];
    return rows.map((r) => r.id);
  }
}
