declare module "virtual:nalvek-core-module" {
  /** "/wasm/cv_core-" + the first 16 hex digits of the module's SHA-256 + ".wasm". */
  export const coreModuleUrl: string;
  /** The module's full SHA-256, 64 lower-case hex digits. */
  export const coreModuleDigest: string;
}
