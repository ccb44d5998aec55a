// The chats page's application layer in Node against the development service: the real platform
// and engine over a host double, one simulated computer's storage, and a page that records where
// it was sent.
import { IDBFactory } from "fake-indexeddb";
import { pageEvents } from "../../platform/events";
import { HostCommandError } from "../../platform/host/channel";
import type { Platform } from "../../platform/start";
import { createPlatform } from "../../platform/start";
import { BridgeDouble } from "../../platform/testing/bridge-double";
import type { DevService } from "../../platform/testing/dev-service";
import { MemoryLocks } from "../../platform/testing/memory-locks";
import { loadNodeCore } from "../../platform/testing/node-core";
import { nodeHostFetch, nodeSocketConnect } from "../../platform/testing/node-host";
import type { Login } from "../../messaging/testing/devices";
import type { ChatsApp } from "../chats-app";
import { createChatsApp } from "../chats-app";

export class MemoryStorage {
  readonly map = new Map<string, string>();
  getItem = (key: string) => this.map.get(key) ?? null;
  setItem = (key: string, value: string) => void this.map.set(key, value);
  removeItem = (key: string) => void this.map.delete(key);
}

/** What one simulated computer keeps between page loads: its databases, local storage and the host's keys. */
export class AppComputer {
  factory = new IDBFactory();
  readonly storage = new MemoryStorage();
  readonly locks = new MemoryLocks();
  /** The host's vault key; a lost keychain entry makes the host create a new one. */
  vaultKey = new Uint8Array(32).fill(3);
  refreshToken: string | null = null;
  /** The system's credential store does not answer: the host's token and key reads time out. */
  storeDown = false;
  constructor(readonly login: Login) {}
}

export interface AppPageOptions {
  /** The address fragment the page opens with. */
  hash?: string;
  /** The "cv-vault" broadcast channel of this window. */
  channel?: BroadcastChannel | null;
  loadCore?: () => Promise<void>;
  /** The host connection fails. */
  noHost?: boolean;
}

export interface AppPage {
  app: ChatsApp;
  bridge: BridgeDouble;
  platform: Platform;
  /** Pages this one was replaced by ("/" after a sign-out). */
  loads: string[];
  reloads: number;
  document: { title: string };
  address: { hash: string; replaced: string[] };
  /** The host navigates this page to another fragment. */
  navigate(hash: string): void;
  stop(): void;
}

export function platformOf(service: DevService, computer: AppComputer, options: AppPageOptions): { bridge: BridgeDouble; platform: Platform } {
  const bridge = new BridgeDouble({
    apiOrigin: service.origin,
    fetch: nodeHostFetch(service.ca),
    connectSocket: nodeSocketConnect(service.ca),
    refreshToken: computer.refreshToken,
    vaultKey: computer.vaultKey,
  });
  const storeTokens = bridge.storeTokens.bind(bridge);
  // The host keeps the newest token for the next page of this computer.
  bridge.storeTokens = async (tokens) => {
    await storeTokens(tokens);
    if (tokens.refreshToken) computer.refreshToken = tokens.refreshToken;
  };
  bridge.clearTokens = async () => {
    bridge.accessToken = null;
    bridge.refreshToken = computer.refreshToken = null;
  };
  const fromStore =
    <T>(read: () => Promise<T>) =>
    () =>
      computer.storeDown ? Promise.reject(new HostCommandError("Timeout was reached")) : read();
  bridge.readRefreshToken = fromStore(bridge.readRefreshToken.bind(bridge));
  bridge.vaultKey = fromStore(bridge.vaultKey.bind(bridge));
  const platform = createPlatform(bridge, {
    factory: computer.factory,
    locks: computer.locks,
    storage: computer.storage,
    channel: options.channel ?? null,
    loadCore: options.loadCore ?? loadNodeCore,
  });
  return { bridge, platform };
}

/** Signs the computer in as the sign-in page's login finish leaves it: the token in the host, a new vault. */
export async function signIn(service: DevService, computer: AppComputer, login: Login, historyKey: Uint8Array | null): Promise<void> {
  computer.refreshToken = login.refreshToken;
  computer.storage.removeItem("cv-me");
  const { platform } = platformOf(service, computer, {});
  await platform.vault.create(login.userId, historyKey);
}

/** Loads the chats page on the computer and starts it. */
export function openAppPage(service: DevService, computer: AppComputer, options: AppPageOptions = {}): AppPage {
  const { bridge, platform } = platformOf(service, computer, options);
  const loads: string[] = [];
  const address = { hash: options.hash ?? "", replaced: [] as string[] };
  const document = { title: "" };
  const page: AppPage = {
    app: createChatsApp({
      platform: () => (options.noHost ? Promise.reject(new Error("This page runs only inside the Nalvek app.")) : Promise.resolve(platform)),
      loadCore: options.loadCore ?? loadNodeCore,
      storage: computer.storage,
      page: {
        address: { hash: () => address.hash, replace: (path) => void ((address.hash = ""), address.replaced.push(path)) },
        load: (path) => void loads.push(path),
        reload: () => void page.reloads++,
        document,
        isVisible: () => !bridge.background,
      },
      events: pageEvents,
      translate: (text, values) => text.replace(/\{(\w+)\}/g, (whole, name: string) => String(values?.[name] ?? whole)),
    }),
    bridge,
    platform,
    loads,
    reloads: 0,
    document,
    address,
    navigate(hash) {
      address.hash = hash;
      pageEvents.dispatchEvent(new Event("hashchange"));
    },
    stop: () => page.app.stop(),
  };
  void page.app.start();
  return page;
}
