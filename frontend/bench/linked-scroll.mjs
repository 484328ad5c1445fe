// Linked scrolling benchmark in headless Chromium on the built page, browser
// preview mode, with the generated 1 MiB document open and the editor shown:
// the time from a scroll of the reader until the editor has moved, the first
// time, after a typed character and later, against scrolling with linked
// scrolling off. Figures in ms. Needs a build of the page first (npm run
// build).
import { openLocalDocument, startPreview } from "../tests/browser/preview.mjs";
import { generateDocument } from "./documents.mjs";

const MIB = 1024 * 1024;
const FIRSTS = 5;
const SYNCS = 200;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const f = (value) => value.toFixed(1);

// Installs, in the page, a way to scroll the reader and wait until the
// editor has followed: the time from the scroll event reaching the page to
// the editor's position being written, the longest task the engine reported
// (it reports tasks of 50 ms and more) and the longest gap of a 1 ms timer
// (any block of the page's event loop: script, style or layout).
function installProbe() {
  let scrolled = 0;
  let written = null;
  addEventListener(
    "scroll",
    (event) => {
      if (event.target.id === "reader") scrolled = performance.now();
    },
    { capture: true, passive: true },
  );
  const { get, set } = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTop");
  Object.defineProperty(Element.prototype, "scrollTop", {
    configurable: true,
    get,
    set(value) {
      set.call(this, value);
      if (this.classList.contains("cm-scroller") && written) written(performance.now());
    },
  });
  // The same scroll with nothing to follow it: what the page's own frames
  // cost after a scroll of this document.
  window.__plainScroll = (top) =>
    new Promise((resolve) => {
      let longestTask = 0;
      const observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) longestTask = Math.max(longestTask, entry.duration);
      });
      observer.observe({ type: "longtask" });
      let last = performance.now();
      let gap = 0;
      let ticking = true;
      const tick = () => {
        const now = performance.now();
        gap = Math.max(gap, now - last);
        last = now;
        if (ticking) setTimeout(tick, 1);
      };
      setTimeout(tick, 1);
      document.getElementById("reader").scrollTop = top;
      requestAnimationFrame(() =>
        requestAnimationFrame(() =>
          setTimeout(() => {
            ticking = false;
            for (const entry of observer.takeRecords()) longestTask = Math.max(longestTask, entry.duration);
            observer.disconnect();
            resolve({ follow: 0, longestTask, gap });
          }, 0),
        ),
      );
    });
  window.__followScroll = (top) =>
    new Promise((resolve, reject) => {
      let longestTask = 0;
      const observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) longestTask = Math.max(longestTask, entry.duration);
      });
      observer.observe({ type: "longtask" });
      let last = performance.now();
      let gap = 0;
      let ticking = true;
      const tick = () => {
        const now = performance.now();
        gap = Math.max(gap, now - last);
        last = now;
        if (ticking) setTimeout(tick, 1);
      };
      setTimeout(tick, 1);
      const timeout = setTimeout(() => reject(new Error("the editor did not follow")), 10000);
      written = (at) => {
        written = null;
        clearTimeout(timeout);
        // One more turn, so a block that ended with the write is counted.
        setTimeout(() => {
          ticking = false;
          for (const entry of observer.takeRecords()) longestTask = Math.max(longestTask, entry.duration);
          observer.disconnect();
          resolve({ follow: at - scrolled, longestTask, gap });
        }, 0);
      };
      document.getElementById("reader").scrollTop = top;
    });
}

async function main() {
  const preview = await startPreview();
  try {
    const { page, errors } = await preview.openPage({ width: 1280, height: 800 });
    const text = generateDocument(MIB, 1);
    await openLocalDocument(page, "bench.md", text);
    await page.waitForFunction(() => !document.querySelector("#markdown .render-pending"), null, { timeout: 120000 });
    await page.click("#edit-toggle");
    await page.waitForFunction(() => Boolean(document.getElementById("editor")?.cmTile?.root?.view));
    // Highlighting and the layout after the render settle first.
    await page.waitForTimeout(3000);
    await page.evaluate(installProbe);
    const facts = await page.evaluate(() => {
      const reader = document.getElementById("reader");
      const view = document.getElementById("editor").cmTile.root.view;
      return {
        characters: view.state.doc.length,
        blocks: document.getElementById("markdown").children.length,
        reader: reader.scrollHeight,
        editor: view.scrollDOM.scrollHeight,
      };
    });
    const maxReader = facts.reader - 800;

    const firsts = [];
    for (let run = 0; run < FIRSTS; run++) {
      const top = Math.round(((run + 1) / (FIRSTS + 1)) * maxReader);
      firsts.push(await page.evaluate((t) => window.__followScroll(t), top));
    }
    // One character typed in the middle of the text.
    const edits = [];
    for (let run = 0; run < FIRSTS; run++) {
      await page.evaluate(() => {
        const view = document.getElementById("editor").cmTile.root.view;
        const text = view.state.doc.toString();
        const at = text.indexOf(". ", text.length >> 1) + 1;
        view.dispatch({ changes: { from: at, insert: "x" } });
      });
      await page.waitForTimeout(200);
      const top = Math.round(((run + 1) / (FIRSTS + 2)) * maxReader);
      edits.push(await page.evaluate((t) => window.__followScroll(t), top));
    }
    const syncs = [];
    for (let run = 0; run < SYNCS; run++) {
      const top = Math.round(((run * 7919) % 1000) / 1000 * maxReader) + 1;
      syncs.push(await page.evaluate((t) => window.__followScroll(t), top));
    }
    // Linked scrolling off: the baseline.
    await page.evaluate(() => document.getElementById("linked-scroll").click());
    const plain = [];
    for (let run = 0; run < 50; run++) {
      const top = Math.round(((run * 7919) % 1000) / 1000 * maxReader) + 3;
      plain.push(await page.evaluate((t) => window.__plainScroll(t), top));
    }
    console.log(`Headless Chromium, built page, generated 1 MiB document: ${facts.characters} characters, ${facts.blocks} top-level elements; reader ${facts.reader} px, editor ${facts.editor} px tall. Figures in ms.`);
    console.log("");
    console.log("| linked scroll | runs | scroll to editor moved (median) | (max) | longest task ≥ 50 ms (max) | longest timer gap (max) |");
    console.log("|---|---|---|---|---|---|");
    for (const [label, list] of [
      ["first scrolls after editing started", firsts],
      ["first scroll after a typed character", edits],
      ["later scrolls", syncs],
      ["linked scrolling off (baseline)", plain],
    ]) {
      const follow = list.map((r) => r.follow);
      console.log(
        `| ${label} | ${list.length} | ${list === plain ? "–" : f(median(follow))} | ${list === plain ? "–" : f(Math.max(...follow))} | ${f(Math.max(...list.map((r) => r.longestTask)))} | ${f(Math.max(...list.map((r) => r.gap)))} |`,
      );
    }
    if (errors.length) {
      console.log(`page errors: ${errors.join("; ")}`);
      process.exitCode = 1;
    }
  } finally {
    await preview.close();
  }
}

await main();
