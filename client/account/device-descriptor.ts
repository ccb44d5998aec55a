// The device descriptor sent with every start and finish of a sign-in: how other devices and the
// sessions list name this one.
import { brand } from "../platform/brand";

export interface DeviceDescriptor {
  name: string;
  platform: "desktop";
  appVersion: string;
}

/** The system's name from the web view's user-agent text, tested in a fixed order. */
export function systemName(userAgent: string): string {
  if (userAgent.includes("iPhone") || userAgent.includes("iPad")) return "iOS";
  if (userAgent.includes("Android")) return "Android";
  if (userAgent.includes("Mac OS X")) return "Mac";
  if (userAgent.includes("Windows")) return "Windows";
  if (userAgent.includes("Linux")) return "Linux";
  return "unknown system";
}

export function deviceDescriptor(userAgent: string, appVersion: string): DeviceDescriptor {
  return { name: `${brand.name} for ${systemName(userAgent)}`, platform: "desktop", appVersion };
}
