import { appOrigin, startHost, waitFor, openChannel, call } from "../lib/host.ts";
import { startSession } from "../lib/session.ts";
const session = await startSession();
const host = await startHost(session, [], {});
try {
  const page = await host.page();
  page.on("console", (m) => console.log("console:", m.text()));
  page.on("pageerror", (e) => console.log("pageerror:", String(e)));
  await page.goto(`${appOrigin}/_client/platform-check/`);
  await waitFor(() => page.evaluate(() => typeof (window as any).platformCheck === "object"), "page");
  console.log("ua", await page.evaluate(() => navigator.userAgent));
  console.log("qt", await page.evaluate(() => typeof (window as any).qt, ));
  console.log("transport", await page.evaluate(() => typeof (window as any).qt?.webChannelTransport));
  if (process.env.HARNESS) { await openChannel(page); console.log("harness api_origin", JSON.stringify(await call(page, "api_origin"))); }
  void page.evaluate(() => (window as any).platformCheck.selfTest()).then((r) => console.log("result", JSON.stringify(r)), (e) => console.log("err", String(e)));
  await new Promise((r) => setTimeout(r, 8000));
  console.log("log:", await page.evaluate(() => document.getElementById("log")!.textContent));
} finally {
  await host.stop();
  console.log(host.output().slice(-3000));
  await session.close();
}
