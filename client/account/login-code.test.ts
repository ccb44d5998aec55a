import { createCipheriv, createDecipheriv, hkdfSync, randomBytes as nodeRandom } from "node:crypto";
import { describe, expect, test } from "vitest";
import { fromBase64Url, toBase64Url } from "../platform/bytes";
import { loginCodeAddress, loginCodeText, openQrSeal, parseLoginCode, sealForQr } from "./login-code";

const token = "A".repeat(20) + "b-_9".repeat(5) + "xyz";
const secret = new Uint8Array(32).map((_, i) => i * 7 + 1);
const secretText = toBase64Url(secret);
const historyKey = new Uint8Array(32).map((_, i) => 255 - i);
const userId = "5f0c6e8a-user";

describe("reading a login code", () => {
  test.each([
    ["the whole address", `https://web.nalvek.test/qr#${token}.${secretText}`, token, secret],
    ["the code with blanks and a line break around it", `  ${token}.${secretText}\n`, token, secret],
    ["a bare token of 43 characters", token, token, null],
    ["a token with a malformed secret", `${token}.${secretText.slice(1)}`, token, null],
    ["a token with a secret holding a character outside base64url", `${token}.${secretText.slice(1)}+`, token, null],
    ["the part after the last #", `https://x.test/#old#${token}.${secretText}`, token, secret],
  ])("%s is a login code", (_, text, wantToken, wantSecret) => {
    expect(parseLoginCode(text)).toEqual({ token: wantToken, secret: wantSecret });
  });

  test.each([
    ["a token of 42 characters", token.slice(1)],
    ["a token of 44 characters", `${token}a`],
    ["a token with a blank inside", `${token.slice(0, 20)} ${token.slice(21)}`],
    ["a token with a plus sign", `${token.slice(1)}+.${secretText}`],
    ["an empty text", "   "],
    ["an address without a fragment", "https://web.nalvek.test/qr"],
  ])("%s is not", (_, text) => {
    expect(parseLoginCode(text)).toBeNull();
  });

  test("the code the QR shows reads back as its token and secret", () => {
    expect(loginCodeAddress("https://web.nalvek.test", token, secret)).toBe(`https://web.nalvek.test/qr#${token}.${secretText}`);
    expect(parseLoginCode(loginCodeAddress("https://web.nalvek.test", token, secret))).toEqual({ token, secret });
    expect(loginCodeText(token, secret)).toHaveLength(87);
  });
});

/** The QR sealing key as node:crypto derives it. */
const nodeKey = (material: Uint8Array) => Buffer.from(hkdfSync("sha256", material, Buffer.alloc(32), "nalvek qr history key v1", 32));

describe("the QR seal of the history key", () => {
  test("is IV and AES-256-GCM under the HKDF key with the user id as additional data, 60 bytes", async () => {
    const sealed = Buffer.from(fromBase64Url(await sealForQr(historyKey, secret, userId)));
    expect(sealed).toHaveLength(60);
    const decipher = createDecipheriv("aes-256-gcm", nodeKey(secret), sealed.subarray(0, 12));
    decipher.setAAD(Buffer.from(userId));
    decipher.setAuthTag(sealed.subarray(44));
    expect(new Uint8Array(Buffer.concat([decipher.update(sealed.subarray(12, 44)), decipher.final()]))).toEqual(historyKey);
  });

  test("a seal made by node:crypto opens; another secret, account or length gives nothing", async () => {
    const iv = nodeRandom(12);
    const cipher = createCipheriv("aes-256-gcm", nodeKey(secret), iv);
    cipher.setAAD(Buffer.from(userId));
    const body = Buffer.concat([iv, cipher.update(historyKey), cipher.final(), cipher.getAuthTag()]);
    const sealed = toBase64Url(body);
    expect(await openQrSeal(sealed, secret, userId)).toEqual(historyKey);
    expect(
      await openQrSeal(
        sealed,
        secret.map((b) => b ^ 1),
        userId,
      ),
    ).toBeNull();
    expect(await openQrSeal(sealed, secret, "someone-else")).toBeNull();
    expect(await openQrSeal(toBase64Url(body.subarray(0, 59)), secret, userId)).toBeNull();
    expect(await openQrSeal(toBase64Url(Buffer.concat([body, Buffer.from([0])])), secret, userId)).toBeNull();
    expect(await openQrSeal("not base64url!", secret, userId)).toBeNull();
  });

  test("two seals of the same key differ", async () => {
    expect(await sealForQr(historyKey, secret, userId)).not.toBe(await sealForQr(historyKey, secret, userId));
  });
});
