// The devices a campaign drives: real host windows (each person on a desktop of their own, sending
// through the composer as a person types) and the client's messaging engine run in this process.
import type { CDPSession, Page as WindowPage } from "puppeteer-core";
import { Computer, startPage, type Page as EnginePage } from "../../../client/messaging/testing/devices.ts";
import { localEpoch } from "../../../client/messaging/group/local.ts";
import { groupIdOf } from "../../../client/messaging/ids.ts";
import type { Chat, HistoryEntry } from "../../../client/messaging/types.ts";
import { DeviceSteps } from "../../../client/platform/device/steps.ts";
import { loadNodeCore } from "../../../client/platform/testing/node-core.ts";
import { passNameStep, signIn, type TestAccount } from "../../e2e/lib/accounts.ts";
import type { DevService } from "../../e2e/lib/dev-service.ts";
import { appOrigin, startHost, waitFor, type Host } from "../../e2e/lib/host.ts";
import { byRole, waitForRole } from "../../e2e/lib/screen.ts";
import { startSession, type Session } from "../../e2e/lib/session.ts";

export const hostEnvFor = (service: DevService) => ({ NALVEK_DEV_API_ORIGIN: service.origin, NALVEK_DEV_CA_FILE: service.caFile });

/** One person's desktop with the host signed in to their account. */
export class WindowDevice {
  host!: Host;
  page!: WindowPage;
  /** How many times the host was started again. */
  starts = 0;
  private constructor(
    readonly label: string,
    readonly account: TestAccount,
    readonly session: Session,
    private readonly service: DevService,
  ) {}

  static async signIn(label: string, service: DevService, account: TestAccount, historyKey: Uint8Array): Promise<WindowDevice> {
    const device = new WindowDevice(label, account, await startSession(), service);
    device.host = await startHost(device.session, [], hostEnvFor(service));
    device.page = await signIn(device.host, account, historyKey);
    await passNameStep(device.page, label);
    return device;
  }

  /** Starts the host again on the same desktop (after it ended or was killed). */
  async start(): Promise<void> {
    this.starts++;
    this.host = await startHost(this.session, [], hostEnvFor(this.service));
    this.page = await this.host.page();
  }

  alive(): boolean {
    return this.host.process.exitCode === null && this.host.process.signalCode === null;
  }

  /** Ends the process at once, as a crash or a power cut would. */
  async kill(): Promise<void> {
    this.host.browser.disconnect().catch(() => {});
    if (this.host.process.exitCode === null && this.host.process.signalCode === null) {
      this.host.process.kill("SIGKILL");
      await this.host.exited;
    }
  }

  /** Opens the chat and waits for its composer. */
  async openChat(chatId: string): Promise<void> {
    await waitFor(async () => new URL(this.page.url()).pathname === "/chats/" && (await this.page.$(byRole("navigation"))), "the chats shell", 60000);
    await this.page.evaluate((id) => (location.hash = `#chat=${id}`), chatId);
    await waitForRole(this.page, "textbox", "Message", 60000);
  }

  /** Types the text into the composer (replacing whatever a failed send put back) and presses Enter. */
  async type(text: string): Promise<void> {
    if (!this.alive()) throw new Error("the window is not running");
    const field = await waitForRole(this.page, "textbox", "Message");
    await field.focus();
    await this.page.keyboard.down("Control");
    await this.page.keyboard.press("a");
    await this.page.keyboard.up("Control");
    await this.page.keyboard.press("Backspace");
    await this.page.keyboard.sendCharacter(text);
    await this.page.keyboard.press("Enter");
  }

  /** How long the page takes to run a trivial script (its script thread's backlog). */
  async responsiveness(): Promise<number> {
    const start = performance.now();
    await this.page.evaluate(() => 1);
    return Math.round(performance.now() - start);
  }

  private debugger: CDPSession | null = null;
  private readonly scripts = new Map<string, string>();

  /** Attaches a debugger now, so that a page that later stops answering can still be paused and read. */
  async watch(): Promise<void> {
    this.debugger = await this.page.createCDPSession();
    this.debugger.on("Debugger.scriptParsed", (event: { scriptId: string; url: string }) => this.scripts.set(event.scriptId, event.url));
    await this.debugger.send("Debugger.enable");
  }

  /** Where the page's script is right now (for a page that stopped answering): the paused call stack. */
  async pausedStack(): Promise<string> {
    const cdp = this.debugger;
    if (!cdp) return "(not watched)";
    const paused = new Promise<string>((resolve) =>
      cdp.once(
        "Debugger.paused",
        (event: { callFrames: { functionName: string; location: { scriptId: string; lineNumber: number; columnNumber: number } }[] }) =>
          resolve(
            event.callFrames
              .map(
                (f) =>
                  `${f.functionName || "(anonymous)"} ${this.scripts.get(f.location.scriptId)?.split("/").pop()}:${f.location.lineNumber + 1}:${f.location.columnNumber + 1}`,
              )
              .join("\n"),
          ),
      ),
    );
    await cdp.send("Debugger.pause");
    const stack = await Promise.race([paused, new Promise<string>((r) => setTimeout(() => r("(no pause within 10 s)"), 10_000))]);
    await cdp.send("Debugger.resume").catch(() => undefined);
    return stack;
  }

  /** Still signed in: on the chats page, its shell drawn, no sign-out recorded. */
  async signedIn(): Promise<boolean> {
    if (new URL(this.page.url()).pathname !== "/chats/" || !(await this.page.$(byRole("navigation")))) return false;
    return (await this.page.evaluate(() => localStorage.getItem("nalvek.last-signout"))) === null;
  }

  async close(): Promise<void> {
    await this.host?.stop().catch(() => undefined);
    await this.session.close();
  }
}

/** A device whose page is the client's own messaging engine in this process (fake IndexedDB, the real module). */
export class EngineDevice {
  page!: EnginePage;
  readonly received: HistoryEntry[] = [];
  readonly computer: Computer;

  constructor(
    readonly label: string,
    readonly account: TestAccount,
    historyKey: Uint8Array,
    private readonly service: DevService,
  ) {
    this.computer = new Computer(account, historyKey);
  }

  async start(): Promise<void> {
    await loadNodeCore();
    const { origin, ca, dataDir } = this.service;
    this.page = await startPage({ origin, ca, dataDir, stop: async () => undefined }, this.computer);
    this.page.engine.runtime.bus.on("message", (entry) => void this.received.push(entry));
  }

  /** The epoch of the chat's group on this device, -1 without one. */
  localEpoch(chatId: string): Promise<number> {
    const groupId = groupIdOf(chatId);
    return new DeviceSteps(loadNodeCore, this.page.vault).withDeviceReadOnly((device) => localEpoch(device, groupId), { groups: [groupId] });
  }

  chat(chatId: string): Promise<Chat> {
    return this.page.engine.directory.getChat(chatId);
  }

  async settle(): Promise<void> {
    await this.page.engine.inbox.pullInbox();
    await this.page.engine.runtime.settled();
  }
}
