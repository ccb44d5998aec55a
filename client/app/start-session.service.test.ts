import { afterEach, describe, expect, it } from "vitest";
import { randomBytes } from "../platform/bytes";
import { useDevService } from "../messaging/testing/service-fixture";
import type { AppPage } from "./testing/app-page";
import { AppComputer, openAppPage, signIn } from "./testing/app-page";
import { savedLoginUnreadable } from "./saved-login";

// The chats page's start over the real platform and the development service, on a computer whose
// credential store stops answering.

const fixture = useDevService();
let people = 0;
const opened: AppPage[] = [];

afterEach(() => {
  for (const page of opened.splice(0)) page.stop();
});

async function newComputer() {
  const login = await fixture.dev.account(`store_${process.pid}_${people++}`);
  const computer = new AppComputer(login);
  await signIn(fixture.service, computer, login, randomBytes(32));
  return computer;
}

function open(computer: AppComputer): AppPage {
  const page = openAppPage(fixture.service, computer);
  opened.push(page);
  return page;
}

const screenOf = (page: AppPage) => page.app.screen.value;

describe("a credential store that does not answer at the start", () => {
  it.each([
    // No cached identity: the account is asked for first, and the refresh token cannot be read.
    { what: "the refresh token of a first start", startedBefore: false },
    // A cached identity: the vault opens first, and its key cannot be read.
    { what: "the vault key of a later start", startedBefore: true },
  ])("$what: says the saved login could not be read, keeps it, and starts on Try again once the store answers", async ({ startedBefore }) => {
    const computer = await newComputer();
    if (startedBefore) {
      const first = open(computer);
      await expect.poll(() => screenOf(first).kind, { timeout: 20_000 }).toBe("chats");
      opened.pop()!.stop();
    }
    const token = computer.refreshToken;
    computer.storeDown = true;
    const page = open(computer);
    await expect.poll(() => screenOf(page), { timeout: 20_000 }).toEqual({ kind: "error", message: savedLoginUnreadable, retry: "again" });
    expect([computer.refreshToken, page.loads]).toEqual([token, []]);

    computer.storeDown = false;
    page.app.retryStart();
    await expect.poll(() => screenOf(page).kind, { timeout: 20_000 }).toBe("chats");
    await expect.poll(() => page.app.chatRows.value.some((r) => r.kind === "self"), { timeout: 20_000 }).toBe(true);
    expect(page.reloads).toBe(0);
  });
});
