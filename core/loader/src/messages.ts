// What a device step reads from a message before it knows which parts of the state to load.
import { ArgWriter, type BodyReader, call } from "./abi.js";
import { loadedCore } from "./load.js";

function read<T>(operation: string, message: Uint8Array, answer: (result: BodyReader) => T): T {
  return call(loadedCore(), operation, [], new ArgWriter().bytes(message), answer);
}

/** The group id in the header of an MLS message. */
export function messageGroupId(message: Uint8Array): Uint8Array {
  return read("cv_message_group_id", message, (r) => r.bytes());
}

/** The KeyPackageRefs a welcome is encrypted to. */
export function welcomeKeyPackageRefs(welcome: Uint8Array): Uint8Array[] {
  return read("cv_welcome_key_package_refs", welcome, (r) => r.list());
}

/** The group id of a group information message. */
export function groupInfoGroupId(groupInfo: Uint8Array): Uint8Array {
  return read("cv_group_info_group_id", groupInfo, (r) => r.bytes());
}
