// One built harness, one server and one browser for a test file or a bench.
import { buildHarness } from "./build.mjs";
import { serveHarness } from "./serve.mjs";
import { launchChromium } from "./chromium.mjs";

export async function openSession({ chromiumArgs = [] } = {}) {
  const directory = await buildHarness();
  const server = await serveHarness(directory);
  const browser = await launchChromium(chromiumArgs);
  return {
    server,
    context: browser.context,
    async page(query = "") {
      const page = await browser.context.newPage();
      await page.goto(`${server.url}${query ? `?${query}` : ""}`);
      await page.waitForFunction(() => window.noluReady === true);
      return page;
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
}
