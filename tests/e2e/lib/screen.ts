// The page as a person (or a screen reader) meets it: controls by role and accessible name, texts
// as shown, and what the page asked the host to do.
import { TargetCloseError, type Browser, type ElementHandle, type Page } from "puppeteer-core";
import { waitFor } from "./host.ts";

/** A selector for the element with this role and exact accessible name. */
export const byRole = (role: string, name?: string) => `::-p-aria(${name === undefined ? "" : `[name=${JSON.stringify(name)}]`}[role="${role}"])`;

// Polled from here, one accessibility-tree query at a time: puppeteer's own waiting for these
// selectors runs a page-side loop that calls back over the protocol, which can stall while the
// page navigates.
export function waitForRole(page: Page, role: string, name?: string, timeoutMs = 30000): Promise<ElementHandle> {
  return waitFor(async () => (await page.$(byRole(role, name))) ?? undefined, `the ${role} ${name ?? ""}`, timeoutMs) as Promise<ElementHandle>;
}

/** The page's visible text, as innerText gives it. */
/**
 * Clicks a control whose action ends the host, and waits until it has gone: the page may close
 * before the click's own answer comes back, which is the only failure let through.
 */
export async function clickAsHostEnds(browser: Browser, element: ElementHandle): Promise<void> {
  const disconnected = new Promise((done) => browser.once("disconnected", done));
  const click = element.click().catch((failure: unknown) => {
    if (!(failure instanceof TargetCloseError)) throw failure;
  });
  await Promise.all([click, disconnected]);
}

export const visibleText = (page: Page) => page.evaluate(() => document.body.innerText);

export function waitForText(page: Page, text: string, timeoutMs = 30000): Promise<string> {
  return waitFor(async () => ((await visibleText(page)).includes(text) ? text : undefined), `the text "${text}"`, timeoutMs);
}

/** Role and accessible name of an element, as the accessibility tree reports them. */
export async function roleAndName(page: Page, element: ElementHandle): Promise<{ role: string; name: string }> {
  const node = await page.accessibility.snapshot({ root: element, interestingOnly: false });
  return { role: node?.role ?? "", name: node?.name ?? "" };
}

/** The rows (list items) of the list with this name, in order, with their accessible names. */
export async function rows(page: Page, listName: string): Promise<{ row: ElementHandle; name: string }[]> {
  const list = await page.$(byRole("list", listName));
  if (!list) return [];
  const items = await list.$$(byRole("listitem"));
  return Promise.all(items.map(async (row) => ({ row, name: (await roleAndName(page, row)).name })));
}

/** The first control with this role whose accessible name starts with `start`, once it shows. */
export function waitForControl(page: Page, role: string, start: string, timeoutMs = 30000): Promise<ElementHandle> {
  return waitFor(
    async () => {
      for (const control of await page.$$(byRole(role))) if ((await roleAndName(page, control)).name.startsWith(start)) return control;
      return undefined;
    },
    `the ${role} ${start}…`,
    timeoutMs,
  );
}

/** The first row of the list whose accessible name starts with `start`, once it shows. */
export async function waitForRow(page: Page, listName: string, start: string, timeoutMs = 30000): Promise<ElementHandle> {
  return waitFor(async () => (await rows(page, listName)).find((r) => r.name.startsWith(start))?.row, `the row ${start}`, timeoutMs);
}

/** The box of an element on the screen. */
export async function box(element: ElementHandle): Promise<{ x: number; y: number; width: number; height: number }> {
  const found = await element.boundingBox();
  if (!found) throw new Error("the element is not shown");
  return found;
}

/**
 * Records every command the page sends to the host over the web channel (name and arguments), from
 * the next document on; `hostCommands(page, name)` reads them back.
 */
export async function recordHostCommands(page: Page): Promise<void> {
  // Given as source: a compiled function could call helpers the page does not have.
  await page.evaluateOnNewDocument(`(() => {
    const sent = [];
    window.__hostCommands = sent;
    // Before the page's module scripts run: they run once parsing is done.
    document.addEventListener("readystatechange", () => {
      const transport = window.qt && window.qt.webChannelTransport;
      if (!transport || transport.__recorded) return;
      const send = transport.send.bind(transport);
      transport.send = (message) => {
        try {
          // The channel object's call(id, command, args, headers).
          const args = JSON.parse(message).args;
          if (Array.isArray(args) && typeof args[1] === "string") sent.push({ name: args[1], args: args[2] });
        } catch (e) {}
        send(message);
      };
      transport.__recorded = true;
    });
  })()`);
}

export function hostCommands(page: Page, name: string): Promise<unknown[]> {
  return page.evaluate(
    (n) => ((window as any).__hostCommands ?? []).filter((c: { name: string }) => c.name === n).map((c: { args: unknown }) => c.args),
    name,
  );
}
