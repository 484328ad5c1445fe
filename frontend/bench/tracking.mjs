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
import { openLocalDocument } from "../tests/browser/preview.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const frontend = join(here, "..");

// The whole page, built aside, with the 1 MiB document opened as a reader
// would in browser preview mode: the longest task while scrolling through it
// with every listener of the page attached.
async function wholePage(browser, text) {
  const outDir = await mkdtemp(join(tmpdir(), "nolu-tracking-dist-"));
  const { build } = await import("vite");
  await build({ configFile: join(frontend, "vite.config.js"), root: frontend, logLevel: "error", build: { outDir, emptyOutDir: true } });
  const server = await serveHarness(outDir);
  try {
    const page = await browser.context.newPage();
    await page.goto(server.url);
    await page.waitForSelector(".toolbar");
    await openLocalDocument(page, "bench.md", text);
    await page.waitForFunction(() => !document.querySelector(".render-pending"), null, { timeout: 120_000 });
    await page.waitForTimeout(2000);
    return await page.evaluate(
      (steps) =>
        new Promise((resolve) => {
          const reader = document.getElementById("reader");
          let longestTask = 0;
          const observer = new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) longestTask = Math.max(longestTask, entry.duration);
          });
          observer.observe({ type: "longtask" });
          const max = reader.scrollHeight - reader.clientHeight;
          let step = 0;
          let last = 0;
          let longestFrame = 0;
          const frame = (now) => {
            if (last) longestFrame = Math.max(longestFrame, now - last);
            last = now;
            if (step > steps) {
              for (const entry of observer.takeRecords()) longestTask = Math.max(longestTask, entry.duration);
              observer.disconnect();
              // The last scroll's tracking run comes a moment later.
              setTimeout(() => {
                const marked = document.querySelector("#outline-items [aria-current]")?.dataset.heading ?? "";
                resolve({ longestTask, longestFrame, marked, progress: document.getElementById("reading-progress").textContent });
              }, 100);
              return;
            }
            reader.scrollTop = Math.round((max * step) / steps);
            step += 1;
            requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
        }),
      300,
    );
  } finally {
    await server.close();
    await rm(outDir, { recursive: true, force: true });
  }
}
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
    const whole = await wholePage(browser, base);
    console.log("");
    console.log("| the built page, 1 MiB generated, browser preview mode | scrolling: longest task | longest frame gap | at the end: marked, progress |");
    console.log("|---|---|---|---|");
    console.log(`| 300 steps, one per frame | ${whole.longestTask.toFixed(0)} | ${whole.longestFrame.toFixed(0)} | ${whole.marked}, ${whole.progress} |`);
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
