// Tracking benchmark in headless Chromium on the generated 1 MiB document
// (and a heading-dense one): one tracking run with the heading tops cached
// and right after they were dropped, and the longest main-thread task while
// scrolling through the whole document a step per frame.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { generateDocument } from "./documents.mjs";
import { launchChromium } from "./harness/chromium.mjs";
import { serveHarness } from "./harness/serve.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const MIB = 1024 * 1024;

// The same text with a heading before every third block: thousands of them.
function denseHeadings(text) {
  return text
    .split("\n\n")
    .map((block, k) => (k % 3 === 0 ? `## 节 ${k}\n\n${block}` : block))
    .join("\n\n");
}

const stats = (times) => ({
  mean: times.reduce((a, b) => a + b, 0) / times.length,
  worst: Math.max(...times),
});
const f = (value) => value.toFixed(3);

async function main() {
  const outDir = await mkdtemp(join(tmpdir(), "nolu-tracking-page-"));
  const { build } = await import("vite");
  await build({
    configFile: false,
    root: join(here, "tracking-page"),
    base: "./",
    logLevel: "error",
    build: { outDir, emptyOutDir: true, assetsInlineLimit: 0, target: "es2022", chunkSizeWarningLimit: 100_000 },
  });
  const server = await serveHarness(outDir);
  const browser = await launchChromium();
  try {
    console.log("Headless Chromium; tracking on generated 1 MiB documents; figures in ms.");
    console.log("");
    console.log("| document | headings | runs | cached: mean | cached: worst | tops measured again: mean | worst | scrolling: longest task | longest frame gap | without tracking: longest task | longest frame gap |");
    console.log("|---|---|---|---|---|---|---|---|---|---|---|");
    const base = generateDocument(MIB, 1);
    for (const [label, text] of [
      ["1 MiB generated", base],
      ["1 MiB, a heading every third block", denseHeadings(base).slice(0, MIB)],
    ]) {
      const page = await browser.context.newPage();
      await page.goto(server.url);
      await page.waitForFunction(() => window.trackingReady === true);
      const headings = await page.evaluate((t) => window.tracking.show(t), text);
      await page.waitForTimeout(300);
      const runs = 200;
      const warm = stats(await page.evaluate((n) => window.tracking.timeRuns(n, false), runs));
      const cold = stats(await page.evaluate((n) => window.tracking.timeRuns(n, true), 40));
      const bare = await page.evaluate(() => window.tracking.scrollThrough(300, false));
      const scroll = await page.evaluate(() => window.tracking.scrollThrough(300));
      console.log(
        `| ${label} | ${headings} | ${runs} / 40 | ${f(warm.mean)} | ${f(warm.worst)} | ${f(cold.mean)} | ${f(cold.worst)} | ${scroll.longestTask.toFixed(0)} | ${scroll.longestFrame.toFixed(0)} | ${bare.longestTask.toFixed(0)} | ${bare.longestFrame.toFixed(0)} |`,
      );
      await page.close();
    }
    console.log("");
    console.log("Cached: heading tops known, the run reads scrollTop and searches them. Tops measured again: the run after");
    console.log("a resize, a render stage or a late picture. Scrolling: 300 steps through the document, one per frame;");
    console.log("longest task as the engine reports long tasks (over 50 ms; 0 when none was).");
  } finally {
    await browser.close();
    await server.close();
    await rm(outDir, { recursive: true, force: true });
  }
}

await main();
