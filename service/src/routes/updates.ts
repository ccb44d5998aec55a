import type { App } from "../app.ts";
import { ok, open, type Route } from "../http/router.ts";
import { badRequest, notFound } from "../http/errors.ts";
import { compareVersions, isVersion } from "../updates/versions.ts";

/** The desktop update feed: the newest release above the caller's version, or 204. */
export function updateRoutes(app: App): Route[] {
  const { releases } = app;
  return [
    open("GET", "/v1/updates/desktop/{target}/{arch}/{version}", (req) => {
      const { target, arch, version } = req.params as { target: string; arch: string; version: string };
      if (!isVersion(version)) throw badRequest("bad_version", "The current version must look like 1.2.3.");
      const rows = releases.of(target, arch);
      const newest = rows.filter((r) => compareVersions(r.version, version) > 0).sort((a, b) => compareVersions(b.version, a.version))[0];
      if (!newest) return { status: 204 };
      return ok({
        version: newest.version,
        notes: newest.notes ?? "",
        pub_date: newest.pub_date,
        url: `${app.origin()}/v1/updates/packages/${newest.id}`,
        signature: Buffer.from(newest.signature, "utf8").toString("base64"),
      });
    }),

    open("GET", "/v1/updates/packages/{id}", (req) => {
      const bytes = releases.package(req.params.id!);
      if (!bytes) throw notFound("release_not_found", "No such release package.");
      return { status: 200, bytes };
    }),
  ];
}
