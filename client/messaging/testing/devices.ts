// Simulated devices for engine tests against the development service: each has its own storage,
// locks and host double, as separate pages of separate computers would.
import { IDBFactory } from "fake-indexeddb";
import { Session } from "../../platform/api/session";
import { unwrap } from "../../platform/api/client";
import { BridgeDouble } from "../../platform/testing/bridge-double";
import type { DevService } from "../../platform/testing/dev-service";
import { MemoryLocks } from "../../platform/testing/memory-locks";
import { loadNodeCore } from "../../platform/testing/node-core";
import { nodeHostFetch, nodeSocketConnect } from "../../platform/testing/node-host";
import type { HostFetch } from "../../platform/host/fetch";
import type { LockManagerLike } from "../../platform/locks";
import type { Login, Page, TestClock } from "./page";
import { openPage } from "./page";
import type { ReadOwnProfile } from "../receipts";

export { TestClock } from "./page";
export type { Login, Page } from "./page";

export class DevControls {
  constructor(readonly service: DevService) {}

  private async post<T>(path: string, body: unknown, method = "POST"): Promise<T> {
    const answer = await this.service.call<T>(method, path, body);
    if (answer.status < 200 || answer.status > 299) throw new Error(`${path}: ${answer.status} ${JSON.stringify(answer.body)}`);
    return answer.body;
  }

  account(username: string): Promise<Login> {
    return this.post<Login>("/v1/dev/accounts", { username });
  }

  async anotherLogin(of: Login): Promise<Login> {
    const login = await this.post<Omit<Login, "username">>(`/v1/dev/accounts/${of.userId}/sessions`, {});
    return { ...login, username: of.username };
  }

  connect(a: Login, b: Login): Promise<void> {
    return this.post("/v1/dev/connections", { userIds: [a.userId, b.userId] });
  }

  autoDelete(chatId: string, seconds: number): Promise<void> {
    return this.post(`/v1/dev/chats/${chatId}/auto-delete`, { seconds }, "PUT");
  }

  /** The account's file storage limits (null: the service's default). */
  fileLimits(of: Login, limits: { quotaBytes?: number | null; maxFileBytes?: number | null }): Promise<void> {
    return this.post(`/v1/dev/accounts/${of.userId}/files`, limits, "PUT");
  }

  faults(rules: unknown[]): Promise<void> {
    return this.post("/v1/dev/faults", { rules }, "PUT");
  }
}

/** The storage of one simulated computer; it outlives the pages (engines) started on it. */
export class Computer {
  readonly factory = new IDBFactory();
  constructor(
    readonly login: Login,
    readonly historyKey: Uint8Array | null,
  ) {}
}

export interface PageOptions {
  clock?: TestClock;
  /** The locks of the origin, when the page is a second window beside another one. */
  locks?: LockManagerLike;
  /** Wraps the page's transport (to stop a page at a chosen request). */
  transport?: (inner: HostFetch) => HostFetch;
  /** Stands in for the computer's storage (to stop a page at a chosen write). */
  storage?: IDBFactory;
  readOwnProfile?: ReadOwnProfile;
}

/** Starts a page on the computer: opens (or creates) its vault, sets up the device, starts the engine. */
export function startPage(service: DevService, computer: Computer, options: PageOptions = {}): Promise<Page> {
  return openPage({
    origin: service.origin,
    fetch: nodeHostFetch(service.ca),
    connectSocket: nodeSocketConnect(service.ca),
    loadCore: loadNodeCore,
    factory: options.storage ?? computer.factory,
    locks: options.locks ?? new MemoryLocks(),
    login: computer.login,
    historyKey: computer.historyKey,
    ...(options.clock ? { clock: options.clock } : {}),
    ...(options.transport ? { transport: options.transport } : {}),
    ...(options.readOwnProfile ? { readOwnProfile: options.readOwnProfile } : {}),
  });
}

/** Ends a login on the service (its device leaves every chat). */
export async function logOut(service: DevService, computer: Computer): Promise<void> {
  const bridge = new BridgeDouble({ apiOrigin: service.origin, fetch: nodeHostFetch(service.ca), refreshToken: computer.login.refreshToken });
  const session = new Session({ bridge, locks: null, storage: null, wipeLocal: async () => undefined });
  await session.withSession(() => unwrap(session.apiClient().post("/v1/auth/logout", { body: { reason: "user" } })));
}
