import { afterAll, beforeAll, expect, it, vi } from "vitest";

import { Device, loadCoreFrom } from "../src/index.js";
import { moduleBytes, moduleDigest, serveModule, type ModuleServer } from "./module-server.js";

// The Qt 6.4 web engine cannot fetch() from the application's own scheme; XHR answers there with
// status 0. This stands in for it: fetch fails, XHR reads through the real server.
let server: ModuleServer;
const realFetch = globalThis.fetch;

class SchemeXhr {
  status = 0;
  response: ArrayBuffer | null = null;
  responseType = "";
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  private url = "";

  open(_method: string, url: string) {
    this.url = url;
  }

  send() {
    void realFetch(this.url).then(async (answer) => {
      if (answer.ok) this.response = await answer.arrayBuffer();
      this.status = answer.ok ? 0 : answer.status;
      this.onload?.();
    });
  }
}

beforeAll(async () => {
  server = await serveModule({ "/cv_core.wasm": moduleBytes });
  vi.stubGlobal("fetch", () => Promise.reject(new TypeError("Failed to fetch")));
  vi.stubGlobal("XMLHttpRequest", SchemeXhr);
});

afterAll(async () => {
  vi.unstubAllGlobals();
  await server.close();
});

it("loads through XHR where fetch of the scheme fails", async () => {
  await expect(loadCoreFrom({ url: `${server.origin}/missing.wasm`, digest: moduleDigest })).rejects.toThrow(
    "HTTP 404",
  );
  await loadCoreFrom({ url: `${server.origin}/cv_core.wasm`, digest: moduleDigest });
  expect(Device.create(new TextEncoder().encode("qt")).signatureKey()).toHaveLength(32);
});
