import type { Db } from "./database.ts";

export interface ChallengeRow {
  purpose: string;
  difficulty: number;
  expires_at: number;
}

/** Proof-of-work challenges handed out and not used yet. */
export class Challenges {
  constructor(private readonly db: Db) {}

  add(challenge: string, purpose: string, difficulty: number, expiresAt: number): void {
    this.db.prepare("INSERT INTO pow_challenges (challenge, purpose, difficulty, expires_at) VALUES (?, ?, ?, ?)").run(challenge, purpose, difficulty, expiresAt);
  }

  /** Takes a challenge out for good, whatever its solution turns out to be. */
  take(challenge: string): ChallengeRow | undefined {
    return this.db.prepare("DELETE FROM pow_challenges WHERE challenge = ? RETURNING purpose, difficulty, expires_at").get(challenge) as ChallengeRow | undefined;
  }

  dropExpired(now: number): void {
    this.db.prepare("DELETE FROM pow_challenges WHERE expires_at <= ?").run(now);
  }
}
