// The sign-in page's opening: a device already signed in goes straight to its chats.
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import { signedInKey } from "../platform/api/session";
import type { Platform } from "../platform/start";
import { startPlatform } from "../platform/start";
import { chatsPath } from "./deep-link";

export interface StartPageSetting {
  platform: () => Promise<Pick<Platform, "session">>;
  storage: Pick<Storage, "getItem">;
  load: (path: string) => void;
}

export interface StartPage {
  /** The chats open in place of this page: only "Opening your chats…" shows. */
  readonly openingChats: ReadonlySignal<boolean>;
}

export function openStartPage(setting: StartPageSetting): StartPage {
  const openingChats = signal(false);
  if (setting.storage.getItem(signedInKey) === "1") {
    openingChats.value = true;
    setting.load(chatsPath);
    return { openingChats };
  }
  // A session the host still holds (the chats view never opened on this device) also leads there.
  void setting
    .platform()
    .then((platform) => platform.session.fetchMe())
    .then(
      () => setting.load(chatsPath),
      () => undefined,
    );
  return { openingChats };
}

/** The sign-in page's opening over the real host. */
export function startPage(): StartPage {
  return openStartPage({ platform: startPlatform, storage: window.localStorage, load: (path) => location.replace(path) });
}
