import type { Db } from "./database.ts";

export interface DeviceKeys {
  id: string;
  signature_key: Buffer;
  credential: Buffer;
}

export interface ClaimedPackage {
  data: Buffer;
  lastResort: boolean;
}

/** Registered devices and the key packages they left for others to add them with. */
export class Devices {
  constructor(private readonly db: Db) {}

  /** The device a session registered for an identity. */
  of(sessionId: string, userId: string): DeviceKeys | undefined {
    return this.db.prepare("SELECT id, signature_key, credential FROM devices WHERE session_id = ? AND user_id = ?").get(sessionId, userId) as DeviceKeys | undefined;
  }

  insert(id: string, sessionId: string, userId: string, signatureKey: Buffer, credential: Buffer, now: number): void {
    this.db
      .prepare("INSERT INTO devices (id, session_id, user_id, signature_key, credential, created_at) VALUES (?, ?, ?, ?, ?, ?)")
      .run(id, sessionId, userId, signatureKey, credential, now);
  }

  /** The identity a device belongs to. */
  userOf(deviceId: string): string | undefined {
    return (this.db.prepare("SELECT user_id FROM devices WHERE id = ?").get(deviceId) as { user_id: string } | undefined)?.user_id;
  }

  sessionOf(deviceId: string): string | undefined {
    return (this.db.prepare("SELECT session_id FROM devices WHERE id = ?").get(deviceId) as { session_id: string } | undefined)?.session_id;
  }

  /** An identity's devices, oldest first. */
  ofUser(userId: string): { id: string; signature_key: Buffer }[] {
    return this.db.prepare("SELECT id, signature_key FROM devices WHERE user_id = ? ORDER BY created_at, id").all(userId) as { id: string; signature_key: Buffer }[];
  }

  /** Ordinary key packages a device still has; the last-resort one is not counted. */
  remaining(deviceId: string): number {
    return (this.db.prepare("SELECT COUNT(*) AS n FROM key_packages WHERE device_id = ? AND last_resort = 0").get(deviceId) as { n: number }).n;
  }

  /** Adds ordinary packages and, when given, replaces the last-resort one. */
  addKeyPackages(deviceId: string, ordinary: Buffer[], lastResort: Buffer | undefined): void {
    const insert = this.db.prepare("INSERT INTO key_packages (device_id, data, last_resort) VALUES (?, ?, ?)");
    for (const kp of ordinary) insert.run(deviceId, kp, 0);
    if (lastResort) {
      this.db.prepare("DELETE FROM key_packages WHERE device_id = ? AND last_resort = 1").run(deviceId);
      insert.run(deviceId, lastResort, 1);
    }
  }

  /** Hands out a device's oldest ordinary package, which is used up, or else its last-resort one, which stays. */
  claim(deviceId: string): ClaimedPackage | undefined {
    const kp = this.db.prepare("SELECT id, data, last_resort FROM key_packages WHERE device_id = ? ORDER BY last_resort, id LIMIT 1").get(deviceId) as
      | { id: number; data: Buffer; last_resort: number }
      | undefined;
    if (!kp) return undefined;
    if (kp.last_resort === 0) this.db.prepare("DELETE FROM key_packages WHERE id = ?").run(kp.id);
    return { data: kp.data, lastResort: kp.last_resort === 1 };
  }

  /** Notes that `claimerId` was handed a package of the device. */
  noteClaim(claimerId: string, deviceId: string): void {
    this.db.prepare("INSERT OR IGNORE INTO key_package_claims (claimer_id, device_id) VALUES (?, ?)").run(claimerId, deviceId);
  }

  claimedBy(claimerId: string, deviceId: string): boolean {
    return this.db.prepare("SELECT 1 FROM key_package_claims WHERE claimer_id = ? AND device_id = ?").get(claimerId, deviceId) !== undefined;
  }
}
