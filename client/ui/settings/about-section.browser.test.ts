import { h } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { page, userEvent } from "vitest/browser";
import type { SettingsApp, Updates, UpdateStatus } from "../../app";
import type { UpdateBridge } from "../../app/updates";
import { createUpdates } from "../../app/updates";
import "../theme.css";
import { clearShown, show } from "../testing/show";
import { AboutSection } from "./about-section";

// The About section over the real update model; the host under it answers from a status the test
// sets, and a check finds whatever the test put there.

const linux = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/102.0.5005.177 Safari/537.36";

let updates: Updates | null = null;
afterEach(() => {
  clearShown();
  updates?.stop();
});

/** Shows the section over a host whose status is `status`; `finds` sets what the next check finds. */
function showAbout(status: UpdateStatus | null) {
  let current = status;
  let found: UpdateStatus | null = null;
  const bridge: UpdateBridge = {
    appVersion: () => "1.4.2",
    updateStatus: async () => current,
    checkForUpdate: async () => void (current = found),
    installUpdate: () => new Promise(() => undefined),
    onUpdateChanged: () => () => undefined,
  };
  updates = createUpdates(() => Promise.resolve(bridge), linux);
  show(h(AboutSection, { settings: { updates } as unknown as SettingsApp }));
  return { finds: (next: UpdateStatus) => void (found = next) };
}

describe("the About section", () => {
  it("says a ready package in the update bar and under the version line, with one install button", async () => {
    showAbout({ version: "1.4.3", notes: "Faster start.", downloaded: 10, total: 10, ready: true });
    await expect.element(page.getByText(/^Nalvek 1\.4\.3 is ready\.$/)).toBeVisible();
    await expect.element(page.getByText("Nalvek for Linux · Version 1.4.2 · Chromium 102")).toBeVisible();
    await expect.element(page.getByText("Version 1.4.3 is ready to install.")).toBeVisible();
    expect(page.getByRole("button", { name: "Install and restart" }).elements()).toHaveLength(1);
    expect(page.getByRole("button", { name: "Check for updates" }).query()).toBeNull();
  });

  it("says when a check found nothing, and shows a release a later check found once, as ready", async () => {
    const about = showAbout(null);
    await userEvent.click(page.getByRole("button", { name: "Check for updates" }));
    await expect.element(page.getByText("You have the latest version.")).toBeVisible();
    about.finds({ version: "1.4.3", downloaded: 10, total: 10, ready: true });
    await userEvent.click(page.getByRole("button", { name: "Check for updates" }));
    await expect.element(page.getByRole("button", { name: "Install and restart" })).toBeVisible();
    await expect.element(page.getByText("Version 1.4.3 is ready to install.")).toBeVisible();
    expect(page.getByText("You have the latest version.").query()).toBeNull();
  });

  it("shows a running download with its share, and no check while it runs", async () => {
    showAbout({ version: "1.4.3", downloaded: 5, total: 10, ready: false });
    await expect.element(page.getByRole("progressbar", { name: "Download" })).toHaveAttribute("aria-valuenow", "50");
    await expect.element(page.getByText("Nalvek for Linux · Version 1.4.2 · Chromium 102")).toBeVisible();
    await expect.element(page.getByRole("button", { name: "Check for updates" })).toBeDisabled();
  });
});
