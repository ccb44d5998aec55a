// What the settings tests and pictures set up around an account: calls to the service as the
// account itself, another login of it, and a picture to use as a profile photo.
import { request } from "node:https";
import { deflateSync } from "node:zlib";
import type { TestAccount } from "./accounts.ts";
import type { DevService } from "./dev-service.ts";

/** A call to the service as the account, with the access token it was made with (good for 15 minutes). */
export function callAs(service: DevService, account: TestAccount, method: string, path: string, body?: unknown): Promise<any> {
  const payload = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
  return new Promise((done, fail) => {
    const headers: Record<string, string> = { Authorization: `Bearer ${account.accessToken}` };
    if (payload) Object.assign(headers, { "Content-Type": "application/json", "Content-Length": String(payload.length) });
    const req = request(`${service.origin}${path}`, { method, ca: service.ca, headers }, (res) => {
      const parts: Buffer[] = [];
      res.on("data", (part: Buffer) => parts.push(part));
      res.on("end", () => {
        const text = Buffer.concat(parts).toString();
        if (res.statusCode! >= 300) fail(new Error(`${method} ${path}: ${res.statusCode} ${text}`));
        else done(text ? JSON.parse(text) : null);
      });
    });
    req.on("error", fail);
    req.end(payload);
  });
}

/** Another login of the account on a device of that name (confirmed), as the service's test control makes it. */
export async function addLogin(service: DevService, account: TestAccount, deviceName: string): Promise<void> {
  const answer = await service.call("POST", `/v1/dev/accounts/${account.userId}/sessions`, { deviceName, platform: "desktop", appVersion: "0.1.0" });
  if (answer.status !== 200) throw new Error(`another login: ${answer.status}`);
}

/** Announced uploads of the account (in its Saved Messages), which count against its plan until deleted. */
export async function addFiles(service: DevService, account: TestAccount, sizes: number[]): Promise<void> {
  const self = await callAs(service, account, "POST", "/v1/chats/self");
  for (const size of sizes) await callAs(service, account, "POST", "/v1/files", { chatId: self.id, size, chunkSize: 4 * 1024 * 1024 });
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc(data: Buffer): number {
  let c = 0xffffffff;
  for (const byte of data) c = crcTable[(c ^ byte) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type: string, data: Buffer): Buffer {
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const sum = Buffer.alloc(4);
  sum.writeUInt32BE(crc(body));
  return Buffer.concat([length, body, sum]);
}

/** A square PNG of a colour gradient, which any image decoder reads. */
export function gradientPng(size = 64): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = (y: number) =>
    Buffer.from([0, ...Array.from({ length: size }, (_, x) => [(x * 255) / size, (y * 160) / size + 60, 200 - (x * 120) / size]).flat()]);
  const pixels = Buffer.concat(Array.from({ length: size }, (_, y) => row(y)));
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    pngChunk("IHDR", header),
    pngChunk("IDAT", deflateSync(pixels)),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}
