// Test accounts of the development service, and a host signed in to one exactly as the sign-in
// page leaves it: tokens stored in the host, a new vault created, then "/chats/" loaded.
import type { Page } from "puppeteer-core";
import type { DevService } from "./dev-service.ts";
import { appOrigin, waitFor, type Host } from "./host.ts";
import { byRole, waitForRole } from "./screen.ts";

export interface TestAccount {
  userId: string;
  username: string;
  sessionId: string;
  refreshToken: string;
  accessToken: string;
}

async function devCall<T>(service: DevService, method: string, path: string, body: unknown): Promise<T> {
  const answer = await service.call(method, path, body);
  if (answer.status < 200 || answer.status > 299) throw new Error(`${method} ${path}: ${answer.status} ${JSON.stringify(answer.body)}`);
  return answer.body as T;
}

/** A new account with one session (confirmed unless asked), made by the service's test-account control. */
export function createAccount(service: DevService, username: string, confirmed = true): Promise<TestAccount> {
  return devCall(service, "POST", "/v1/dev/accounts", { username, confirmed });
}

/** Another session of the same account, as a new sign-in on this device would get. */
export async function newLogin(service: DevService, account: TestAccount): Promise<TestAccount> {
  const login = await devCall<Omit<TestAccount, "username">>(service, "POST", `/v1/dev/accounts/${account.userId}/sessions`, {});
  return { ...login, username: account.username };
}

/** Makes two accounts contacts, so that neither has a pending request from the other. */
export function connect(service: DevService, a: { userId: string }, b: { userId: string }): Promise<void> {
  return devCall(service, "POST", "/v1/dev/connections", { userIds: [a.userId, b.userId] });
}

/** Failures the service plays for requests whose path matches a rule (an empty list ends them). */
export function setFaults(service: DevService, rules: { path: string; status?: number; latencyMs?: number }[]): Promise<void> {
  return devCall(service, "PUT", "/v1/dev/faults", { rules });
}

/**
 * Stores the account's refresh token in the host and creates its vault (with the history key, if
 * given) through the client's own platform code on the platform-check page, then loads "/chats/".
 * The cached identity of an earlier account goes first, as a sign-out leaves none.
 */
export async function signIn(host: Host, account: TestAccount, historyKey: Uint8Array | null = null): Promise<Page> {
  const page = await host.page();
  await page.goto(`${appOrigin}/_client/platform-check/`);
  await waitFor(() => page.evaluate(() => typeof (window as any).platformCheck === "object"), "the platform-check page");
  const status = await page.evaluate(
    (login, key) => {
      localStorage.removeItem("cv-me");
      return (window as any).platformCheck.signIn(login, key) as Promise<string>;
    },
    { userId: account.userId, refreshToken: account.refreshToken },
    historyKey ? Array.from(historyKey) : null,
  );
  if (status !== "unlocked") throw new Error(`the new vault is ${status}`);
  await page.goto(`${appOrigin}/chats/`);
  return page;
}

/**
 * Gets a first start through to the chats for good. The chats shell shows before the page has read
 * the profile, and the name step can take its place after that, so the signal is the cached
 * identity marked named (set once the name is saved or the profile is found named), with the
 * shell on the screen. When the page asks for the name, `firstName` is typed and sent.
 */
export async function passNameStep(page: Page, firstName: string): Promise<void> {
  let typed = false;
  await waitFor(
    async () => {
      if (!typed && (await page.$(byRole("button", "Continue")))) {
        await (await waitForRole(page, "textbox", "First name")).type(firstName);
        await (await waitForRole(page, "button", "Continue")).click();
        typed = true;
        return undefined;
      }
      const named = await page.evaluate(() => (JSON.parse(localStorage.getItem("cv-me") ?? "{}") as { named?: boolean }).named === true);
      return named && (await page.$(byRole("navigation"))) !== null ? true : undefined;
    },
    "the chats past the name step",
    30000,
  ).catch(async (error: unknown) => {
    const shown = await page.evaluate(() => document.body.innerText.replace(/\s+/g, " ").slice(0, 200)).catch(() => "");
    throw new Error(`${String(error)}; the page shows: ${shown}`);
  });
}
