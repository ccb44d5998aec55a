// X25519 from the module, for the device-linking key handoff (the page's web engine has no X25519
// in WebCrypto).
import { ArgWriter, call } from "./abi.js";
import { loadedCore } from "./load.js";

export interface X25519KeyPair {
  privateKey: Uint8Array;
  publicKey: Uint8Array;
}

export function x25519GenerateKeyPair(): X25519KeyPair {
  return call(loadedCore(), "cv_x25519_generate", [], new ArgWriter(), (result) => {
    const privateKey = result.bytes();
    return { privateKey, publicKey: result.bytes() };
  });
}

/** Fails with CoreFailure on keys of the wrong size or a small-order peer key. */
export function x25519SharedSecret(privateKey: Uint8Array, peerPublicKey: Uint8Array): Uint8Array {
  const args = new ArgWriter().bytes(privateKey).bytes(peerPublicKey);
  return call(loadedCore(), "cv_x25519_shared", [], args, (result) => result.bytes());
}
