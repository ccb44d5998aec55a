import type { Db } from "./database.ts";

export type FlowKind = "signup" | "login" | "qr";
export type Confirmation = "email" | "app" | "approval";

export interface FlowRow {
  id_hash: string;
  kind: FlowKind;
  email: string | null;
  user_id: string | null;
  number: number;
  device_name: string;
  platform: string;
  app_version: string;
  confirmed_by: Confirmation | null;
  totp_passed: number;
  totp_tries_left: number;
  username: string | null;
  approval_id: string | null;
  approval: "asked" | "approved" | "denied" | null;
  qr_key: Buffer | null;
  expires_at: number;
}

export interface NewFlow {
  idHash: string;
  kind: FlowKind;
  email: string | null;
  userId: string | null;
  number: number;
  deviceName: string;
  platform: string;
  appVersion: string;
  totpTries: number;
  expiresAt: number;
}

export interface ApprovalListing {
  approval_id: string;
  device_name: string;
  platform: string;
}

/** Sign-in flows in progress, with the login approvals they asked other devices for. */
export class SignInFlows {
  constructor(private readonly db: Db) {}

  add(f: NewFlow): void {
    this.db
      .prepare(
        `INSERT INTO signin_flows (id_hash, kind, email, user_id, number, device_name, platform, app_version, totp_tries_left, expires_at)
         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      )
      .run(f.idHash, f.kind, f.email, f.userId, f.number, f.deviceName, f.platform, f.appVersion, f.totpTries, f.expiresAt);
  }

  live(idHash: string, now: number): FlowRow | undefined {
    return this.db.prepare("SELECT * FROM signin_flows WHERE id_hash = ? AND expires_at > ?").get(idHash, now) as FlowRow | undefined;
  }

  confirm(idHash: string, by: Confirmation): void {
    this.db.prepare("UPDATE signin_flows SET confirmed_by = ? WHERE id_hash = ?").run(by, idHash);
  }

  passTotp(idHash: string): void {
    this.db.prepare("UPDATE signin_flows SET totp_passed = 1 WHERE id_hash = ?").run(idHash);
  }

  /** Counts a wrong authenticator code; answers the tries left. */
  spendTotpTry(idHash: string): number {
    const row = this.db.prepare("UPDATE signin_flows SET totp_tries_left = totp_tries_left - 1 WHERE id_hash = ? RETURNING totp_tries_left").get(idHash) as
      | { totp_tries_left: number }
      | undefined;
    return Math.max(0, row?.totp_tries_left ?? 0);
  }

  setUsername(idHash: string, username: string): void {
    this.db.prepare("UPDATE signin_flows SET username = ? WHERE id_hash = ?").run(username, idHash);
  }

  /** Whether another live sign-up holds this username (compared without case). */
  usernameHeld(username: string, exceptHash: string, now: number): boolean {
    return this.db.prepare("SELECT 1 FROM signin_flows WHERE username = ? AND id_hash <> ? AND expires_at > ?").get(username, exceptHash, now) !== undefined;
  }

  /** Opens the flow's approval unless it has one already. */
  askApproval(idHash: string, approvalId: string): void {
    this.db.prepare("UPDATE signin_flows SET approval_id = ?, approval = 'asked' WHERE id_hash = ? AND approval IS NULL").run(approvalId, idHash);
  }

  /** Approvals waiting for an answer from one of the account's devices, oldest first. */
  openApprovals(userId: string, now: number): ApprovalListing[] {
    return this.db
      .prepare("SELECT approval_id, device_name, platform FROM signin_flows WHERE user_id = ? AND approval = 'asked' AND expires_at > ? ORDER BY rowid")
      .all(userId, now) as ApprovalListing[];
  }

  /** The live flow whose approval of the account is still waiting. */
  openApproval(approvalId: string, userId: string, now: number): FlowRow | undefined {
    return this.db.prepare("SELECT * FROM signin_flows WHERE approval_id = ? AND user_id = ? AND approval = 'asked' AND expires_at > ?").get(approvalId, userId, now) as
      | FlowRow
      | undefined;
  }

  /** Answers an approval; an approved one confirms the flow. */
  answerApproval(idHash: string, approved: boolean): void {
    if (approved) this.db.prepare("UPDATE signin_flows SET approval = 'approved', confirmed_by = 'approval' WHERE id_hash = ?").run(idHash);
    else this.db.prepare("UPDATE signin_flows SET approval = 'denied' WHERE id_hash = ?").run(idHash);
  }

  /** Adds a code for a QR flow to show; of the flow's earlier codes only the newest stays, until it runs out. */
  addQrToken(flowHash: string, tokenHash: string, expiresAt: number): void {
    this.db
      .prepare("DELETE FROM qr_tokens WHERE flow_hash = ? AND hash NOT IN (SELECT hash FROM qr_tokens WHERE flow_hash = ? ORDER BY expires_at DESC LIMIT 1)")
      .run(flowHash, flowHash);
    this.db.prepare("INSERT INTO qr_tokens (hash, flow_hash, expires_at) VALUES (?, ?, ?)").run(tokenHash, flowHash, expiresAt);
  }

  /** The live QR flow, not yet approved, that shows this code. */
  byQrToken(tokenHash: string, now: number): FlowRow | undefined {
    return this.db
      .prepare(
        `SELECT f.* FROM qr_tokens t JOIN signin_flows f ON f.id_hash = t.flow_hash
         WHERE t.hash = ? AND t.expires_at > ? AND f.kind = 'qr' AND f.approval IS NULL AND f.expires_at > ?`,
      )
      .get(tokenHash, now, now) as FlowRow | undefined;
  }

  /**
   * Approves a QR flow for the approving device's account, which confirms it and stands for the
   * authenticator step; `key` is the history key sealed for the new device, kept unread. Its codes end.
   */
  approveQr(idHash: string, userId: string, key: Buffer | null): void {
    this.db
      .prepare("UPDATE signin_flows SET user_id = ?, approval = 'approved', confirmed_by = 'approval', totp_passed = 1, qr_key = ? WHERE id_hash = ?")
      .run(userId, key, idHash);
    this.db.prepare("DELETE FROM qr_tokens WHERE flow_hash = ?").run(idHash);
  }

  /** Ends a flow with its codes. */
  remove(idHash: string): void {
    this.db.prepare("DELETE FROM signin_flows WHERE id_hash = ?").run(idHash);
    this.db.prepare("DELETE FROM codes WHERE flow_hash = ?").run(idHash);
    this.db.prepare("DELETE FROM qr_tokens WHERE flow_hash = ?").run(idHash);
  }

  dropExpired(now: number): void {
    this.db.prepare("DELETE FROM signin_flows WHERE expires_at <= ?").run(now);
    this.db.prepare("DELETE FROM qr_tokens WHERE expires_at <= ? OR flow_hash NOT IN (SELECT id_hash FROM signin_flows)").run(now);
  }
}
