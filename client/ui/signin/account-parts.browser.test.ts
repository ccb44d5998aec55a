import { signal } from "@preact/signals";
import { h } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { page, userEvent } from "vitest/browser";
import type { Notice, ReauthForm, ReauthStage, RecoveryKeyActions, UnlockForm, UnlockView } from "../../app";
import "../theme.css";
import { clearShown, show } from "../testing/show";
import { ReauthFormView, RecoveryKeyPanel, UnlockFormView } from "./index";

// The account parts other screens place, in Chromium, used by role and name as a person would.

afterEach(clearShown);

const key = "000G-40R4-0M30-E209-185G-R38E-1W81-24GK";

describe("recovery key panel", () => {
  it("shows the key broken after its fourth group, copies it, saves it as a file and warns", async () => {
    const done: string[] = [];
    const actions: RecoveryKeyActions = {
      copy: async (text) => void done.push(`copy ${text}`),
      saveAsFile: async (text, words) => (done.push(`save ${text} ${words}`), true),
    };
    show(h(RecoveryKeyPanel, { keyText: key, actions, action: "Continue", onDone: () => done.push("continue") }));
    const shown = page.getByRole("group", { name: "Recovery key" });
    await expect.element(shown).toHaveTextContent(key);
    expect(shown.element().querySelector("wbr")?.previousSibling?.textContent).toBe("-");
    await expect.element(page.getByRole("heading", { name: "Keep it somewhere safe" })).toBeVisible();
    await page.getByRole("button", { name: "Copy" }).click();
    await expect.element(page.getByRole("button", { name: "Copied" })).toBeVisible();
    await page.getByRole("button", { name: "Save as file" }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    expect(done).toEqual([`copy ${key}`, `save ${key} recovery key`, "continue"]);
  });
});

/** An unlock form whose password answers are scripted. */
function unlockDouble(hasPassword: boolean, passwordNotice: Notice | null) {
  const view = signal<UnlockView>("choose");
  const notice = signal<Notice | null>(null);
  const log: string[] = [];
  const form: UnlockForm = {
    view,
    hasPassword,
    working: signal(false),
    notice,
    choose: (picked) => void (view.value = picked),
    otherWays: () => void (view.value = "choose"),
    submitPassword: async (password) => {
      log.push(`password ${password}`);
      notice.value = passwordNotice;
      return passwordNotice === null;
    },
    submitRecoveryKey: async (typed) => void log.push(`key ${typed}`),
    later: () => void log.push("later"),
    close: () => void log.push("close"),
    handoff: signal({
      code: signal(null),
      confirmed: signal(false),
      failed: signal(false),
      startedAt: 0,
      sameCode: () => undefined,
      stop: async () => undefined,
      end: () => undefined,
    }),
  };
  return { form, log };
}

describe("unlock form", () => {
  it("offers the password only to an account that has one, and its later button names the caller's choice", async () => {
    const { form, log } = unlockDouble(false, null);
    show(h(UnlockFormView, { form, laterLabel: "Cancel" }));
    const ways = page.getByRole("list", { name: "Ways to open your messages" });
    await expect.element(ways).toHaveTextContent("Approve on another device");
    await expect.element(ways).toHaveTextContent("Recovery key");
    expect(ways.element().textContent).not.toContain("The password you set for your messages.");
    await page.getByRole("button", { name: "Cancel" }).click();
    expect(log).toEqual(["later"]);
  });

  it("says another device must approve, and goes back to the other ways", async () => {
    const { form } = unlockDouble(true, null);
    show(h(UnlockFormView, { form }));
    await page.getByText("Confirm on a device where you’re logged in.").click();
    await expect.element(page.getByText("If both codes match, confirm on both devices.")).toBeVisible();
    await expect.element(page.getByRole("status")).toHaveTextContent("Waiting for your other device…");
    await page.getByRole("button", { name: "Other ways" }).click();
    await expect.element(page.getByRole("button", { name: "Later" })).toBeVisible();
  });

  it("empties the password after a wrong one and shows the tries left", async () => {
    const { form, log } = unlockDouble(true, { text: "Wrong password. {n} tries left.", values: { n: 2 } });
    show(h(UnlockFormView, { form }));
    await page.getByText("The password you set for your messages.").click();
    const field = page.getByRole("textbox", { name: "Password" });
    await expect.element(field).toHaveAttribute("autocomplete", "current-password");
    await userEvent.type(field, "not it");
    await page.getByRole("button", { name: "Open my messages" }).click();
    await expect.element(page.getByRole("alert")).toHaveTextContent("Wrong password. 2 tries left.");
    await expect.element(field).toHaveValue("");
    await expect.element(page.getByText("3 tries every 15 minutes.")).toBeVisible();
    expect(log).toEqual(["password not it"]);
  });

  it("takes a recovery key in capitals, without autofill or spell checking", async () => {
    const { form, log } = unlockDouble(false, null);
    show(h(UnlockFormView, { form }));
    await page.getByText("The key you saved when you made your account.").click();
    const field = page.getByRole("textbox", { name: "Recovery key" });
    await expect.element(field).toHaveAttribute("placeholder", "XXXX-XXXX-XXXX-XXXX-…");
    await expect.element(field).toHaveAttribute("spellcheck", "false");
    await userEvent.type(field, key.toLowerCase());
    await page.getByRole("button", { name: "Use recovery key" }).click();
    expect(log).toEqual([`key ${key.toLowerCase()}`]);
  });
});

/** A reauthentication form that moves from the e-mail to the code, as the real one does. */
function reauthDouble(start: ReauthStage) {
  const stage = signal<ReauthStage>(start);
  const log: string[] = [];
  const form: ReauthForm = {
    stage,
    working: signal(false),
    error: signal(null),
    sendCode: async (email) => {
      log.push(`send ${email}`);
      stage.value = "code";
    },
    submit: async (secret) => (log.push(`submit ${secret}`), true),
  };
  return { form, log };
}

describe("reauthentication form", () => {
  it("asks an account with a password for it, under the change's own button", async () => {
    const { form, log } = reauthDouble("password");
    show(h(ReauthFormView, { form, action: "Change password", onCancel: () => log.push("cancel") }));
    await userEvent.type(page.getByRole("textbox", { name: "Your password" }), "my password");
    await page.getByRole("button", { name: "Change password" }).click();
    await page.getByRole("button", { name: "Cancel" }).click();
    expect(log).toEqual(["submit my password", "cancel"]);
  });

  it("asks an account without one for its e-mail, then the code, with a danger action red once the code is asked", async () => {
    const { form, log } = reauthDouble("email");
    show(h(ReauthFormView, { form, action: "Delete account", danger: true, onCancel: () => undefined }));
    await expect.element(page.getByText("We’ll send a code to confirm it’s you.")).toBeVisible();
    await userEvent.type(page.getByRole("textbox", { name: "Your account’s email" }), "me@example.test");
    await page.getByRole("button", { name: "Send code" }).click();
    const code = page.getByRole("textbox", { name: "Code from the email" });
    await expect.element(code).toHaveAttribute("autocomplete", "one-time-code");
    await userEvent.type(code, " 123456 ");
    const action = page.getByRole("button", { name: "Delete account" });
    // The dark scheme's danger colour, #d13c42.
    await expect.poll(() => getComputedStyle(action.element()).backgroundColor).toBe("rgb(209, 60, 66)");
    await action.click();
    expect(log).toEqual(["send me@example.test", "submit 123456"]);
  });
});
