import { createHash, createPrivateKey, createPublicKey, generateKeyPairSync, randomBytes, sign, type KeyObject } from "node:crypto";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

/**
 * Release signing in minisign's format: Ed25519 over the BLAKE2b-512 digest of the package
 * ("ED", prehashed), plus a global signature over the signature and its trusted comment.
 */
export class UpdateSigner {
  private constructor(
    private readonly privateKey: KeyObject,
    private readonly keyId: Buffer,
  ) {}

  /** Loads the key pair from the data folder, making it on first start. */
  static loadOrCreate(dir: string): UpdateSigner {
    const file = join(dir, "update-signing-key.json");
    if (!existsSync(file)) {
      const { privateKey } = generateKeyPairSync("ed25519");
      const stored = { keyId: randomBytes(8).toString("hex"), privateKey: privateKey.export({ type: "pkcs8", format: "pem" }) };
      writeFileSync(file, JSON.stringify(stored), { mode: 0o600 });
    }
    const stored = JSON.parse(readFileSync(file, "utf8")) as { keyId: string; privateKey: string };
    return new UpdateSigner(createPrivateKey(stored.privateKey), Buffer.from(stored.keyId, "hex"));
  }

  private rawPublicKey(): Buffer {
    const der = createPublicKey(this.privateKey).export({ type: "spki", format: "der" });
    return der.subarray(der.length - 32);
  }

  /** The key id as minisign prints it: the 8 id bytes, little-endian, in upper-case hexadecimal. */
  private keyIdText(): string {
    return Buffer.from(this.keyId).reverse().toString("hex").toUpperCase();
  }

  /** The public key file: an untrusted comment naming the key id, then base64 of "Ed" + key id + key. */
  publicKeyFile(): string {
    const body = Buffer.concat([Buffer.from("Ed"), this.keyId, this.rawPublicKey()]).toString("base64");
    return `untrusted comment: minisign public key: ${this.keyIdText()}\n${body}\n`;
  }

  /** The public key file as one base64 text, the form the updater is configured with. */
  publicKeyText(): string {
    return Buffer.from(this.publicKeyFile()).toString("base64");
  }

  /** A minisign signature file for `data` with the given trusted comment. */
  signatureFile(data: Buffer, trustedComment: string): string {
    const digest = createHash("blake2b512").update(data).digest();
    const signature = sign(null, digest, this.privateKey);
    const globalSignature = sign(null, Buffer.concat([signature, Buffer.from(trustedComment, "utf8")]), this.privateKey);
    return [
      "untrusted comment: signature from nalvek development key",
      Buffer.concat([Buffer.from("ED"), this.keyId, signature]).toString("base64"),
      `trusted comment: ${trustedComment}`,
      globalSignature.toString("base64"),
      "",
    ].join("\n");
  }
}
