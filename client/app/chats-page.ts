// The chats page's application layer over the real host: the page's window, address and storage.
import { loadCore, startPlatform } from "../platform/start";
import type { Translate } from "../platform/text";
import type { ChatsApp } from "./chats-app";
import { createChatsApp } from "./chats-app";

/** The chats page's application layer; `translate` is the screens' own, for texts that leave the page. */
export function chatsApp(translate: Translate): ChatsApp {
  // The device core module, the host's channel and the vault key load while the page draws: the
  // core by XHR into the loader, since the host's engine (Qt 6.4) cannot fetch its own scheme, so a
  // preload hint would not warm it.
  void loadCore().catch(() => undefined);
  // The engine's database store starts slowly on its first use; asking it for its list (which
  // changes nothing) starts it while the host's channel connects, before the vault is opened.
  void indexedDB.databases?.().catch(() => undefined);
  // The chat list's cached summary starts loading while the vault opens.
  void startPlatform().then(
    (platform) => {
      platform.warmVaultKey();
      platform.cache.prefetchSummary();
    },
    () => undefined,
  );
  return createChatsApp({
    platform: startPlatform,
    loadCore,
    storage: window.localStorage,
    page: {
      address: { hash: () => location.hash, replace: (path) => history.replaceState(null, "", path) },
      load: (path) => location.replace(path),
      reload: () => location.reload(),
      document,
      isVisible: () => document.visibilityState === "visible",
    },
    events: window,
    translate,
  });
}
