import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createHash, createPublicKey, randomBytes, verify } from "node:crypto";
import { TestService, b64 } from "./harness.ts";
import { compareVersions } from "../src/updates/versions.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
});
afterAll(() => svc.stop());

const ED25519_SPKI = Buffer.from("302a300506032b6570032100", "hex");

/** Checks a minisign signature file the way an updater does, from the configured 152-character key text. */
function minisignVerify(publicKeyText: string, signatureFile: string, data: Buffer): { ok: boolean; trustedComment: string } {
  const [, keyLine] = Buffer.from(publicKeyText, "base64").toString("utf8").split("\n");
  const key = Buffer.from(keyLine!, "base64");
  const [, sigLine, commentLine, globalLine] = signatureFile.split("\n");
  const sig = Buffer.from(sigLine!, "base64");
  const trustedComment = commentLine!.replace(/^trusted comment: /, "");
  const publicKey = createPublicKey({ key: Buffer.concat([ED25519_SPKI, key.subarray(10)]), format: "der", type: "spki" });
  const sameKey = key.subarray(0, 2).toString() === "Ed" && sig.subarray(0, 2).toString() === "ED" && key.subarray(2, 10).equals(sig.subarray(2, 10));
  const digest = createHash("blake2b512").update(data).digest();
  const ok =
    sameKey &&
    verify(null, digest, publicKey, sig.subarray(10)) &&
    verify(null, Buffer.concat([sig.subarray(10), Buffer.from(trustedComment)]), publicKey, Buffer.from(globalLine!, "base64"));
  return { ok, trustedComment };
}

async function download(url: string): Promise<Buffer> {
  const path = new URL(url).pathname;
  const answer = await svc.call("GET", path);
  expect(answer.status).toBe(200);
  return answer.bytes;
}

describe("update feed", () => {
  it("answers 204 when nothing is newer, and the newest release above the running version otherwise", async () => {
    expect((await svc.call("GET", "/v1/updates/desktop/windows/x86_64/0.1.0")).status).toBe(204);
    const older = randomBytes(3000);
    const newer = randomBytes(5000);
    await svc.ok("POST", "/v1/dev/releases", { body: { target: "windows", arch: "x86_64", version: "0.2.0", package: b64(older) } });
    await svc.ok("POST", "/v1/dev/releases", { body: { target: "windows", arch: "x86_64", version: "0.10.0", notes: "Faster start", package: b64(newer) } });
    await svc.ok("POST", "/v1/dev/releases", { body: { target: "linux", arch: "x86_64", version: "9.0.0", package: b64(older) } });

    const release = await svc.ok("GET", "/v1/updates/desktop/windows/x86_64/0.1.0");
    expect(release).toMatchObject({ version: "0.10.0", notes: "Faster start", pub_date: expect.any(String), url: expect.stringMatching(/^https:\/\/127\.0\.0\.1:\d+\//) });
    const data = await download(release.url);
    expect(data.equals(newer)).toBe(true);
    const check = minisignVerify(svc.running.updateKey, Buffer.from(release.signature, "base64").toString("utf8"), data);
    expect(check.ok).toBe(true);
    expect(check.trustedComment).toMatch(/\tversion:0\.10\.0$/);

    expect((await svc.call("GET", "/v1/updates/desktop/windows/x86_64/0.10.0")).status).toBe(204);
    expect((await svc.call("GET", "/v1/updates/desktop/windows/aarch64/0.1.0")).status).toBe(204);
    expect((await svc.call("GET", "/v1/updates/desktop/windows/x86_64/latest")).json.error.code).toBe("bad_version");
  });

  it("can publish a tampered package or one signed for another version, for updater tests", async () => {
    const data = randomBytes(1000);
    await svc.ok("POST", "/v1/dev/releases", { body: { target: "tampered", arch: "x86_64", version: "1.0.0", package: b64(data), tamper: true } });
    const tampered = await svc.ok("GET", "/v1/updates/desktop/tampered/x86_64/0.1.0");
    const signature = Buffer.from(tampered.signature, "base64").toString("utf8");
    expect(minisignVerify(svc.running.updateKey, signature, await download(tampered.url)).ok).toBe(false);
    expect(minisignVerify(svc.running.updateKey, signature, data).ok).toBe(true);

    await svc.ok("POST", "/v1/dev/releases", { body: { target: "misnamed", arch: "x86_64", version: "1.0.0", package: b64(data), signedVersion: "0.9.0" } });
    const misnamed = await svc.ok("GET", "/v1/updates/desktop/misnamed/x86_64/0.1.0");
    expect(minisignVerify(svc.running.updateKey, Buffer.from(misnamed.signature, "base64").toString("utf8"), data).trustedComment).toMatch(/version:0\.9\.0$/);
  });

  it("has a 152-character public key text naming its key id", () => {
    expect(svc.running.updateKey).toHaveLength(152);
    expect(Buffer.from(svc.running.updateKey, "base64").toString()).toMatch(/^untrusted comment: minisign public key: [0-9A-F]{16}\nRW[A-Za-z0-9+/]{54}\n$/);
  });

  it.each([
    ["1.0.0", "0.9.9", 1],
    ["1.0.0-beta.2", "1.0.0-beta.10", -1],
    ["1.0.0-rc.1", "1.0.0", -1],
    ["0.10.0", "0.9.0", 1],
    ["2.0.0", "2.0.0", 0],
  ])("orders %s against %s", (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});
