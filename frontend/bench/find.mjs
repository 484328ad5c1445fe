// Find benchmark in headless Chromium: the built page in browser preview
// mode with the generated 1 MiB document, searched for a common word (which
// reaches the match limit) and for a rare one. Each run types the word into
// the find bar; the figures are from the last keystroke to the first count
// shown and to the final count, and the longest main-thread task and the
// longest gap of a 4 ms timer from the first keystroke to the final count.
// Needs the built page (npm run build).
import { launch } from "../tests/browser/chromium.mjs";
import { serve } from "../tests/browser/static-server.mjs";
import { generateDocument } from "./documents.mjs";

const DIST = new URL("../dist", import.meta.url).pathname;
const RUNS = 5;
const WORDS = [
  { label: "common word (capped)", word: "the" },
  { label: "rare word", word: "compute(999)" },
  { label: "absent word", word: "zebra" },
];

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const f = (value) => value.toFixed(0);
const spread = (values) => `${f(median(values))} / ${f(Math.max(...values))}`;

// Watches the page from the first keystroke: input times, count changes,
// long tasks and timer gaps, until the bar says its count is final.
function watch() {
  const bar = document.getElementById("find-bar");
  const input = document.getElementById("find-input");
  const count = document.getElementById("find-count");
  const seen = { inputs: [], counts: [], tasks: [], gap: 0 };
  let last = performance.now();
  let ticking = true;
  const tick = () => {
    const at = performance.now();
    seen.gap = Math.max(seen.gap, at - last);
    last = at;
    if (ticking) setTimeout(tick, 4);
  };
  setTimeout(tick, 4);
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) seen.tasks.push(entry.duration);
  });
  observer.observe({ type: "longtask" });
  const onInput = () => seen.inputs.push(performance.now());
  input.addEventListener("input", onInput);
  const counts = new MutationObserver(() => seen.counts.push([performance.now(), count.textContent]));
  counts.observe(count, { childList: true, characterData: true, subtree: true });
  window.__findRun = new Promise((resolve) => {
    const done = (event) => {
      if (!seen.inputs.length || input.value !== window.__findWord) return;
      const ended = performance.now();
      bar.removeEventListener("find-done", done);
      // Let the frame after the last marks be laid out and painted.
      requestAnimationFrame(() =>
        setTimeout(() => {
          ticking = false;
          for (const entry of observer.takeRecords()) seen.tasks.push(entry.duration);
          observer.disconnect();
          counts.disconnect();
          input.removeEventListener("input", onInput);
          const lastKey = seen.inputs.at(-1);
          const first = seen.counts.find(([at]) => at > lastKey);
          resolve({
            final: ended - lastKey,
            first: first ? first[0] - lastKey : ended - lastKey,
            text: event.detail.count,
            longestTask: Math.max(0, ...seen.tasks),
            gap: seen.gap,
          });
        }, 50),
      );
    };
    bar.addEventListener("find-done", done);
  });
}

async function run(page, word) {
  await page.fill("#find-input", "");
  await page.waitForFunction(() => document.getElementById("find-count").textContent === "输入关键词");
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
  await page.evaluate((w) => {
    window.__findWord = w;
  }, word);
  await page.evaluate(watch);
  await page.keyboard.type(word);
  return page.evaluate(() => window.__findRun);
}

async function main() {
  const server = await serve(DIST);
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1200, height: 900 });
    await page.goto(server.url);
    await page.waitForSelector(".toolbar");
    const text = generateDocument(1024 * 1024, 1);
    await page.setInputFiles("#file-input", { name: "bench.md", mimeType: "text/markdown", buffer: Buffer.from(text) });
    await page.waitForSelector("#document-shell:not([hidden])");
    await page.waitForFunction(() => !document.querySelector("#markdown .render-pending"), null, { timeout: 120_000 });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 2000)));
    const nodes = await page.evaluate(() => {
      const walker = document.createTreeWalker(document.getElementById("markdown"), NodeFilter.SHOW_TEXT);
      let n = 0;
      while (walker.nextNode()) n++;
      return n;
    });
    await page.click("#find-toggle");
    console.log(`Headless Chromium, the built page, generated document of 1 MiB (${nodes} text nodes in the article); ${RUNS} runs each; figures in ms, medians, and for the longest task and timer gap the median and the worst run.`);
    console.log("");
    console.log("| search | count shown | last key → first count | last key → final count | longest task (median / worst) | longest timer gap (median / worst) |");
    console.log("|---|---|---|---|---|---|");
    for (const { label, word } of WORDS) {
      const results = [];
      for (let i = 0; i < RUNS; i++) results.push(await run(page, word));
      const texts = [...new Set(results.map((r) => r.text))].join(", ");
      console.log(
        `| ${label}: "${word}" | ${texts} | ${f(median(results.map((r) => r.first)))} | ${f(median(results.map((r) => r.final)))} | ${spread(results.map((r) => r.longestTask))} | ${spread(results.map((r) => r.gap))} |`,
      );
    }
    console.log("");
    console.log("The final count includes the 120 ms the bar waits after the last keystroke.");
  } finally {
    await browser.close();
    await server.close();
  }
}

await main();
