// The sign-in page's application layer in Node against the development service, on one simulated
// computer: the real platform over a host double, with the page's navigation recorded; and the
// development service's mailbox, where the codes of the e-mails it did not send are read.
import type { DevService } from "../../platform/testing/dev-service";
import { loadNodeCore } from "../../platform/testing/node-core";
import type { SignInPage } from "../signin";
import { createSignInPage } from "../signin";
import type { AppComputer } from "./app-page";
import { platformOf } from "./app-page";

export const linuxAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 QtWebEngine/6.4.2 Chrome/102.0";

export interface SignInHarness {
  page: SignInPage;
  platform: ReturnType<typeof platformOf>["platform"];
  bridge: ReturnType<typeof platformOf>["bridge"];
  /** Pages loaded after this one ("/chats/" once signed in). */
  assigned: string[];
  replaced: string[];
}

export function openSignInPage(service: DevService, computer: AppComputer): SignInHarness {
  const { platform, bridge } = platformOf(service, computer, {});
  const assigned: string[] = [];
  const replaced: string[] = [];
  const page = createSignInPage({
    platform: async () => platform,
    loadCore: loadNodeCore,
    storage: computer.storage,
    userAgent: linuxAgent,
    clipboard: { writeText: async () => undefined },
    replace: (path) => void replaced.push(path),
    assign: (path) => void assigned.push(path),
  });
  return { page, platform, bridge, assigned, replaced };
}

interface Mail {
  to: string;
  subject: string;
  text: string;
  code: string;
  at: number;
}

/** What the service "mailed" to the address, newest first. */
export async function mailbox(service: DevService, email: string): Promise<Mail[]> {
  const answer = await service.call<{ messages?: Mail[] }>("GET", `/v1/dev/mailbox?email=${encodeURIComponent(email)}`);
  if (answer.status !== 200) throw new Error(`mailbox: ${answer.status} ${JSON.stringify(answer.body)}`);
  return answer.body?.messages ?? [];
}

/** The code of the newest mail once the mailbox holds more than `seen` mails. */
export async function nextCode(service: DevService, email: string, seen: number): Promise<string> {
  for (let attempt = 0; attempt < 50; attempt++) {
    const mails = await mailbox(service, email);
    if (mails.length > seen) return mails[0]!.code;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no new code mailed to ${email}`);
}
