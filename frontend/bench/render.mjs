// Render benchmark in headless Chromium: generated documents of 100 KiB,
// 1 MiB and 8 MiB through the renderer and, beside each, through the bare
// libraries (the floor); then one typed character in the 100 KiB document.
import { openSession } from "./harness/session.mjs";
import { generateDocument } from "./documents.mjs";
import { ENRICHMENT_EXTREMES, EXTREME_DOCUMENTS } from "../tests/hostile-corpus.mjs";

export { generateDocument };

const KIB = 1024;
const SIZES = [
  { label: "10 KiB", bytes: 10 * KIB, runs: 5 },
  { label: "100 KiB", bytes: 100 * KIB, runs: 5 },
  { label: "1 MiB", bytes: 1024 * KIB, runs: 5 },
  { label: "8 MiB", bytes: 8 * 1024 * KIB, runs: 1 },
];

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// Lets the enrichment work of the last render finish before the next run.
const settle = (page) =>
  page.evaluate(async () => {
    await window.nolu.mathDone();
    await window.nolu.diagramsIdle();
    await new Promise((resolve) => setTimeout(resolve, 200));
  });

// Each run starts from an empty article and a collected heap, so that no run
// pays for the garbage of the one before; the two sides take turns going first.
const fresh = (page) =>
  page.evaluate(() => {
    window.nolu.clear();
    window.gc();
  });

async function measure(page, text, runs) {
  const renders = [];
  const floors = [];
  const runFloor = async () => {
    await fresh(page);
    floors.push(await page.evaluate((t) => window.nolu.floor(t), text));
    await settle(page);
  };
  const runRender = async () => {
    await fresh(page);
    renders.push(await page.evaluate((t) => window.nolu.timedRender(t), text));
    await settle(page);
  };
  for (let i = 0; i < runs; i++) {
    if (i % 2) {
      await runRender();
      await runFloor();
    } else {
      await runFloor();
      await runRender();
    }
  }
  const m = (list, key) => median(list.map(key));
  return {
    render: {
      firstScreen: m(renders, (r) => r.firstScreen),
      lex: m(renders, (r) => r.measures["nolu-lex"] ?? 0),
      html: m(renders, (r) => r.measures["nolu-html"] ?? 0),
      sanitize: m(renders, (r) => r.measures["nolu-sanitize"] ?? 0),
      rework: m(renders, (r) => r.measures["nolu-render-dom"] ?? 0),
      layout: m(renders, (r) => r.layout),
      total: m(renders, (r) => r.total),
      longestSlice: m(renders, (r) => r.longestSlice),
      longestStall: m(renders, (r) => r.longestStall),
      longestTask: m(renders, (r) => r.longestTask ?? 0),
    },
    floor: {
      parse: m(floors, (f) => f.parse),
      sanitize: m(floors, (f) => f.sanitize),
      insert: m(floors, (f) => f.insert),
      layout: m(floors, (f) => f.layout),
      total: m(floors, (f) => f.total),
    },
    headings: renders[0].headings,
  };
}

// One character typed in the middle of a shown document: the time until
// the preview shows it (the edit's render and the layout after it).
async function typedCharacter(page, text, runs = 5) {
  const at = text.indexOf(". ", Math.floor(text.length / 2)) + 1;
  const edited = `${text.slice(0, at)}x${text.slice(at)}`;
  const results = [];
  await fresh(page);
  await page.evaluate((t) => window.nolu.timedRender(t), text);
  // Editing puts the whole document into the preview first.
  await page.evaluate(() => window.nolu.whole());
  await settle(page);
  for (let i = 0; i < runs; i++) {
    await page.evaluate(() => window.gc());
    results.push(await page.evaluate((t) => window.nolu.timedRender(t, "", { sameDocument: true }), i % 2 ? text : edited));
    await settle(page);
  }
  return {
    kinds: [...new Set(results.map((r) => r.kind))].join(", "),
    script: median(results.map((r) => r.script)),
    layout: median(results.map((r) => r.layout)),
    total: median(results.map((r) => r.total)),
  };
}

const f = (value) => value.toFixed(0);

// An extreme document from the start of its render until its formulas and
// diagrams are done: the longest task (as the engine reports long tasks) and
// the longest gap of a 4 ms timer.
const extreme = (page, text) =>
  page.evaluate(async (t) => {
    const stop = window.nolu.watchStalls();
    const start = performance.now();
    await window.nolu.render(t);
    const shown = performance.now() - start;
    await window.nolu.mathDone();
    await window.nolu.diagramsIdle();
    const settled = performance.now() - start;
    const fallback = Boolean(window.nolu.article.querySelector(".render-fallback"));
    return { shown, settled, fallback, ...stop() };
  }, text);

async function main() {
  const session = await openSession({ chromiumArgs: ["--js-flags=--expose-gc"] });
  try {
    const page = await session.page();
    await page.evaluate((t) => window.nolu.timedRender(t), generateDocument(20 * KIB, 9));
    await settle(page);
    console.log("Headless Chromium, generated documents; figures in ms, medians.");
    console.log("");
    console.log("| document | runs | first screen | whole render | floor | ratio | longest slice | longest task | longest timer gap | lex | html | sanitize | rework | layout |");
    console.log("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|");
    let failed = false;
    for (const size of SIZES) {
      const text = generateDocument(size.bytes, 1);
      try {
        const { render, floor } = await measure(page, text, size.runs);
        console.log(
          `| ${size.label} | ${size.runs} | ${f(render.firstScreen)} | ${f(render.total)} | ${f(floor.total)} | ${(render.total / floor.total).toFixed(2)} | ${f(render.longestSlice)} | ${f(render.longestTask)} | ${f(render.longestStall)} | ${f(render.lex)} | ${f(render.html)} | ${f(render.sanitize)} | ${f(render.rework)} | ${f(render.layout)} |`,
        );
      } catch (error) {
        failed = true;
        console.log(`| ${size.label} | error: ${error.message} |||||||||||`);
      }
    }
    console.log("");
    console.log("| one typed character | render path | script | layout | total |");
    console.log("|---|---|---|---|---|");
    for (const label of ["100 KiB", "1 MiB"]) {
      const size = SIZES.find((s) => s.label === label);
      const typed = await typedCharacter(page, generateDocument(size.bytes, 1));
      console.log(`| ${label} | ${typed.kinds} | ${f(typed.script)} | ${f(typed.layout)} | ${f(typed.total)} |`);
    }
    console.log("");
    console.log("| extreme document | shown | settled (formulas, diagrams) | longest task | longest timer gap | fallback |");
    console.log("|---|---|---|---|---|---|");
    for (const [name, text] of Object.entries({ ...EXTREME_DOCUMENTS, ...ENRICHMENT_EXTREMES })) {
      await fresh(page);
      const r = await extreme(page, text);
      console.log(`| ${name} | ${f(r.shown)} | ${f(r.settled)} | ${f(r.task ?? 0)} | ${f(r.timers)} | ${r.fallback ? "yes" : "no"} |`);
    }
    if (failed) process.exitCode = 1;
  } finally {
    await session.close();
  }
}

if (process.argv[1] && import.meta.url.endsWith(process.argv[1].split("/").pop())) {
  await main();
}
