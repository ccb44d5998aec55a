// The sign-in page's opening: a device already signed in goes straight to its chats.
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import { SignedOut } from "../platform/api/errors";
import { signedInKey } from "../platform/api/session";
import type { Platform } from "../platform/start";
import { startPlatform } from "../platform/start";
import { connectionFailed } from "./account-texts";
import { chatsPath } from "./deep-link";
import { isSavedLoginUnreadable, savedLoginUnreadable } from "./saved-login";

export interface StartPageSetting {
  platform: () => Promise<Pick<Platform, "bridge" | "session">>;
  storage: Pick<Storage, "getItem">;
  load: (path: string) => void;
  /** False once the user has begun to sign in: a late answer then leaves the page as it is. */
  idle?: () => boolean;
}

export interface StartPage {
  /** The chats open in place of this page: only "Opening your chats…" shows. */
  readonly openingChats: ReadonlySignal<boolean>;
  /** Why the saved login could not be checked: shown with "Try again" in place of the sign-in form. */
  readonly failure: ReadonlySignal<string | null>;
  /** Checks the saved login again. */
  retry(): void;
}

export function openStartPage(setting: StartPageSetting): StartPage {
  const openingChats = signal(false);
  const failure = signal<string | null>(null);
  const idle = setting.idle ?? (() => true);
  if (setting.storage.getItem(signedInKey) === "1") {
    openingChats.value = true;
    setting.load(chatsPath);
    return { openingChats, failure, retry: () => undefined };
  }
  // A session the host still holds (the chats view never opened on this device) also leads there.
  // Only a device with no saved login, or one the service ended, gets the sign-in form: a
  // credential store or a service that did not answer is no sign-out.
  let checking = false;
  const check = async () => {
    if (checking) return;
    checking = true;
    failure.value = null;
    try {
      const platform = await setting.platform();
      if ((await platform.bridge.readRefreshToken()) === null) return;
      await platform.session.fetchMe();
      if (idle()) setting.load(chatsPath);
    } catch (error) {
      if (!(error instanceof SignedOut) && idle()) failure.value = isSavedLoginUnreadable(error) ? savedLoginUnreadable : connectionFailed;
    } finally {
      checking = false;
    }
  };
  void check();
  return { openingChats, failure, retry: () => void check() };
}

/** The sign-in page's opening over the real host. */
export function startPage(): StartPage {
  return openStartPage({ platform: startPlatform, storage: window.localStorage, load: (path) => location.replace(path) });
}
