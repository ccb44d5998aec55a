// Loads the real module once for a test file.
import { loadCoreFrom } from "../src/index.js";
import { moduleBytes, moduleDigest, serveModule } from "./module-server.js";

export async function loadRealCore(): Promise<void> {
  const server = await serveModule({ "/cv_core.wasm": moduleBytes });
  try {
    await loadCoreFrom({ url: `${server.origin}/cv_core.wasm`, digest: moduleDigest });
  } finally {
    await server.close();
  }
}

export const utf8 = (text: string) => new TextEncoder().encode(text);
