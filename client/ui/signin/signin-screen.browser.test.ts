import { signal } from "@preact/signals";
import { h } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { page } from "vitest/browser";
import type { QrStep, SignInPage, Updates } from "../../app";
import { savedLoginUnreadable } from "../../app/saved-login";
import { createUpdates } from "../../app/updates";
import "../theme.css";
import { UpdateFrame } from "../settings/update-bar";
import { clearShown, show } from "../testing/show";
import { SignInScreen } from "./signin-screen";

// The sign-in page as its page draws it (the update frame with the version line at its foot) in a
// window of the host's default size, and what shows in place of its form when the saved login
// cannot be read.

let updates: Updates | null = null;
afterEach(() => {
  clearShown();
  updates?.stop();
});

/** A login code as long as the service's: two base64url parts of 43 characters. */
const code = `QXy-nviC0NWk1jqAGBIEqtiAAsP0e6x1zjfMIJ5JGY8.2b6TU6OXmnRMI4BvnLaIUnQv5D7wZMAQsUKNyMlA-w4`;

function showQrStep() {
  const qr = {
    address: signal(`https://nalvek.app/qr#${code}`),
    code: signal(code),
    error: signal(null),
    busy: signal(null),
    copyCode: async () => undefined,
    stop: () => undefined,
  } as unknown as QrStep;
  const signIn = {
    openingChats: signal(false),
    startFailure: signal(null),
    step: signal("qr"),
    busy: signal(null),
    error: signal(null),
    qr: signal(qr),
    useEmail: () => undefined,
  } as unknown as SignInPage;
  updates = createUpdates(
    async () => ({
      appVersion: () => "1.4.2",
      updateStatus: async () => null,
      checkForUpdate: async () => undefined,
      installUpdate: async () => undefined,
      onUpdateChanged: () => () => undefined,
    }),
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/102.0.5005.177 Safari/537.36",
  );
  // As the page's own #app: the whole window's height.
  show(h(UpdateFrame, { updates, children: h(SignInScreen, { page: signIn }) }), { blockSize: "100%" });
}

describe("the sign-in page", () => {
  it("fits the host's default window, 1180 by 760, without scrolling", async () => {
    await page.viewport(1180, 760);
    showQrStep();
    await expect.element(page.getByText("Nalvek for Linux · Version 1.4.2 · Chromium 102")).toBeVisible();
    await expect.element(page.getByRole("button", { name: "Copy code" })).toBeVisible();
    await document.fonts.ready;
    const whole = document.scrollingElement!;
    expect(whole.scrollHeight).toBeLessThanOrEqual(whole.clientHeight);
  });
});

describe("a saved login that cannot be read", () => {
  it("shows why and Try again in place of the login form", async () => {
    const failure = signal<string | null>(savedLoginUnreadable);
    const retried: string[] = [];
    const signIn = {
      openingChats: signal(false),
      startFailure: failure,
      retryStart: () => void retried.push("retry"),
      step: signal("qr"),
      busy: signal(null),
      error: signal(null),
      qr: signal(null),
    } as unknown as SignInPage;
    show(h(SignInScreen, { page: signIn }));

    await expect.element(page.getByRole("alert")).toHaveTextContent("Could not read this device’s saved login. Nothing was deleted.");
    expect(page.getByRole("heading", { name: "Log in to Nalvek" }).query()).toBeNull();
    await page.getByRole("button", { name: "Try again" }).click();
    expect(retried).toEqual(["retry"]);
    failure.value = null;
    await expect.element(page.getByRole("heading", { name: "Log in to Nalvek" })).toBeVisible();
  });
});
