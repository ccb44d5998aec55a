import { expect, test } from "vitest";
import { deviceDescriptor, systemName } from "./device-descriptor";

const agents = [
  { agent: "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15", system: "iOS" },
  { agent: "Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X) AppleWebKit/605.1.15", system: "iOS" },
  { agent: "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120.0", system: "Android" },
  { agent: "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 QtWebEngine/6.4.2", system: "Mac" },
  { agent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 QtWebEngine/6.4.2 Chrome/102.0", system: "Windows" },
  { agent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 QtWebEngine/6.4.2 Chrome/102.0", system: "Linux" },
  { agent: "Mozilla/5.0 (X11; FreeBSD amd64)", system: "unknown system" },
  { agent: "", system: "unknown system" },
];

test.each(agents)("the user agent of $system", ({ agent, system }) => {
  expect(systemName(agent)).toBe(system);
});

test("the descriptor names the product and the system", () => {
  expect(deviceDescriptor(agents[5]!.agent, "0.1.31")).toEqual({ name: "Nalvek for Linux", platform: "desktop", appVersion: "0.1.31" });
});
