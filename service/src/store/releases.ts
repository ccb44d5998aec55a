import type { Db } from "./database.ts";

export interface ReleaseRow {
  id: string;
  version: string;
  notes: string | null;
  pub_date: string;
  signature: string;
}

export interface NewRelease {
  id: string;
  target: string;
  arch: string;
  version: string;
  notes: string | null;
  pubDate: string;
  package: Buffer;
  signature: string;
}

/** Desktop releases of the update feed with their signed packages. */
export class Releases {
  constructor(private readonly db: Db) {}

  /** Stores a release, replacing one of the same target, arch and version. */
  put(r: NewRelease): void {
    this.db
      .prepare(
        "INSERT INTO releases (id, target, arch, version, notes, pub_date, package, signature) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (target, arch, version) DO UPDATE SET id = excluded.id, notes = excluded.notes, pub_date = excluded.pub_date, package = excluded.package, signature = excluded.signature",
      )
      .run(r.id, r.target, r.arch, r.version, r.notes, r.pubDate, r.package, r.signature);
  }

  clear(): void {
    this.db.prepare("DELETE FROM releases").run();
  }

  of(target: string, arch: string): ReleaseRow[] {
    return this.db.prepare("SELECT id, version, notes, pub_date, signature FROM releases WHERE target = ? AND arch = ?").all(target, arch) as ReleaseRow[];
  }

  package(id: string): Buffer | undefined {
    return (this.db.prepare("SELECT package FROM releases WHERE id = ?").get(id) as { package: Buffer } | undefined)?.package;
  }
}
