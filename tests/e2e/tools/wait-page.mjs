// Waits until the host's window shows a fully loaded page of the app origin, over the DevTools
// endpoint on the given port; exits non-zero after 60 s.
import puppeteer from "puppeteer-core";

const port = process.argv[2];
const deadline = Date.now() + 60000;
for (;;) {
  try {
    const { webSocketDebuggerUrl } = await fetch(`http://127.0.0.1:${port}/json/version`).then((r) => r.json());
    const browser = await puppeteer.connect({ browserWSEndpoint: webSocketDebuggerUrl, defaultViewport: null });
    for (const page of await browser.pages()) {
      if (page.url().startsWith("app://") && (await page.evaluate(() => document.readyState)) === "complete") {
        await browser.disconnect();
        process.exit(0);
      }
    }
    await browser.disconnect();
  } catch {
    // not up yet
  }
  if (Date.now() > deadline) {
    console.error("the window did not finish loading");
    process.exit(1);
  }
  await new Promise((r) => setTimeout(r, 250));
}
