export { Device, type AddResult, type Part, type PartKind, type PartSlot, type ProcessResult } from "./device.js";
export { groupInfoGroupId, messageGroupId, welcomeKeyPackageRefs } from "./messages.js";
export { CoreFailure, DamagedState, UnknownGroup, UnreadableMessage } from "./errors.js";
export { loadCoreFrom, type ModuleSource } from "./load.js";
export { x25519GenerateKeyPair, x25519SharedSecret, type X25519KeyPair } from "./x25519.js";
export { powSearch } from "./pow.js";
