// What a desktop offers the host on the session bus, played by the test: a notification server
// that records what it was asked to show, and a tray (StatusNotifierItem watcher) whose icons the
// test can click and whose menus it can choose from.
import dbus from "dbus-next";

const { Interface, ACCESS_READ } = dbus.interface;

export interface ShownNotification {
  appName: string;
  summary: string;
  body: string;
}

export interface TrayItem {
  service: string;
  /** A left click on the icon. */
  activate(): Promise<void>;
  /** Labels of the menu's items with their ids. */
  menu(): Promise<{ id: number; label: string }[]>;
  choose(label: string): Promise<void>;
}

export interface DesktopBus {
  notifications: ShownNotification[];
  trayItems: string[];
  waitForName(name: string, timeoutMs?: number): Promise<void>;
  waitForTrayItem(timeoutMs?: number): Promise<TrayItem>;
  close(): Promise<void>;
}

class NotificationServer extends Interface {
  constructor(private readonly shown: ShownNotification[]) {
    super("org.freedesktop.Notifications");
  }
  Notify(appName: string, _replacesId: number, _icon: string, summary: string, body: string): number {
    this.shown.push({ appName, summary, body });
    return this.shown.length;
  }
  GetCapabilities(): string[] {
    return ["body"];
  }
  GetServerInformation(): string[] {
    return ["nalvek-test", "nalvek", "1", "1.2"];
  }
  CloseNotification(): void {}
}
NotificationServer.configureMembers({
  methods: {
    Notify: { inSignature: "susssasa{sv}i", outSignature: "u" },
    GetCapabilities: { inSignature: "", outSignature: "as" },
    GetServerInformation: { inSignature: "", outSignature: "ssss" },
    CloseNotification: { inSignature: "u", outSignature: "" },
  },
  signals: { NotificationClosed: { signature: "uu" }, ActionInvoked: { signature: "us" } },
});

class TrayWatcher extends Interface {
  constructor(private readonly items: string[]) {
    super("org.kde.StatusNotifierWatcher");
  }
  get RegisteredStatusNotifierItems(): string[] {
    return this.items;
  }
  get IsStatusNotifierHostRegistered(): boolean {
    return true;
  }
  get ProtocolVersion(): number {
    return 0;
  }
  RegisterStatusNotifierItem(service: string): void {
    this.items.push(service);
  }
  RegisterStatusNotifierHost(): void {}
}
TrayWatcher.configureMembers({
  properties: {
    RegisteredStatusNotifierItems: { signature: "as", access: ACCESS_READ },
    IsStatusNotifierHostRegistered: { signature: "b", access: ACCESS_READ },
    ProtocolVersion: { signature: "i", access: ACCESS_READ },
  },
  methods: {
    RegisterStatusNotifierItem: { inSignature: "s", outSignature: "" },
    RegisterStatusNotifierHost: { inSignature: "s", outSignature: "" },
  },
  signals: {
    StatusNotifierItemRegistered: { signature: "s" },
    StatusNotifierItemUnregistered: { signature: "s" },
    StatusNotifierHostRegistered: { signature: "" },
  },
});

async function until<T>(probe: () => Promise<T | undefined> | T | undefined, what: string, timeoutMs: number): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export async function startDesktopBus(address: string): Promise<DesktopBus> {
  const bus = dbus.sessionBus({ busAddress: address });
  const notifications: ShownNotification[] = [];
  const trayItems: string[] = [];
  bus.export("/org/freedesktop/Notifications", new NotificationServer(notifications));
  bus.export("/StatusNotifierWatcher", new TrayWatcher(trayItems));
  await bus.requestName("org.freedesktop.Notifications", 0);
  await bus.requestName("org.kde.StatusNotifierWatcher", 0);

  const daemon = (await bus.getProxyObject("org.freedesktop.DBus", "/org/freedesktop/DBus")).getInterface(
    "org.freedesktop.DBus",
  );

  const trayItem = (service: string): TrayItem => {
    const item = async () =>
      (await bus.getProxyObject(service, "/StatusNotifierItem")).getInterface("org.kde.StatusNotifierItem");
    const menuInterface = async () => {
      const properties = (await bus.getProxyObject(service, "/StatusNotifierItem")).getInterface(
        "org.freedesktop.DBus.Properties",
      );
      const path = (await properties.Get("org.kde.StatusNotifierItem", "Menu")).value as string;
      return (await bus.getProxyObject(service, path)).getInterface("com.canonical.dbusmenu");
    };
    const menu = async () => {
      const [, layout] = await (await menuInterface()).GetLayout(0, -1, []);
      const children = layout[2] as { value: [number, Record<string, { value: unknown }>, unknown[]] }[];
      return children.map(({ value: [id, props] }) => ({ id, label: String(props.label?.value ?? "") }));
    };
    return {
      service,
      async activate() {
        await (await item()).Activate(0, 0);
      },
      menu,
      async choose(label: string) {
        const entry = (await menu()).find((e) => e.label.replace(/&/g, "") === label);
        if (!entry) throw new Error(`no menu item ${label}`);
        await (await menuInterface()).Event(entry.id, "clicked", new dbus.Variant("s", ""), 0);
      },
    };
  };

  return {
    notifications,
    trayItems,
    async waitForName(name, timeoutMs = 15000) {
      await until(async () => ((await daemon.NameHasOwner(name)) ? true : undefined), name, timeoutMs);
    },
    async waitForTrayItem(timeoutMs = 15000) {
      const service = await until(() => trayItems.at(-1), "a tray icon", timeoutMs);
      return trayItem(service);
    },
    async close() {
      bus.disconnect();
    },
  };
}
