import { QWebChannel } from "qwebchannel";
import type { HostBridge } from "./bridge";
import { HostChannel } from "./channel";
import { createChannelBridge } from "./channel-bridge";
import type { HostObject } from "./protocol";
import { msg } from "../text";

declare global {
  interface Window {
    qt?: { webChannelTransport?: unknown };
  }
}

export class HostUnavailable extends Error {
  override name = "HostUnavailable";
  constructor() {
    super(msg("This page runs only inside the Nalvek app."));
  }
}

function openHostObject(win: Window): Promise<HostObject> {
  const transport = win.qt?.webChannelTransport;
  if (!transport) return Promise.reject(new HostUnavailable());
  return new Promise((resolve, reject) => {
    new QWebChannel(transport, (channel) => {
      const host = channel.objects["host"];
      if (host) resolve(host as HostObject);
      else reject(new HostUnavailable());
    });
  });
}

let connecting: Promise<HostBridge> | null = null;

/** Connects to the host once per page and answers the bridge. */
export function connectHost(win: Window = window): Promise<HostBridge> {
  connecting ??= (async () => {
    const channel = new HostChannel(await openHostObject(win));
    const [apiOrigin, appVersion] = await Promise.all([channel.command("api_origin"), channel.command("app_version")]);
    return createChannelBridge(channel, {
      apiOrigin: String(apiOrigin).replace(/\/+$/, ""),
      appVersion: String(appVersion),
      window: win,
    });
  })();
  connecting.catch(() => {
    connecting = null;
  });
  return connecting;
}
