// Render benchmark in headless Chromium: generated documents of 100 KiB,
// 1 MiB and 8 MiB through the renderer and, beside each, through the bare
// libraries (the floor); then one typed character in the 100 KiB document.
import { openSession } from "./harness/session.mjs";

const KIB = 1024;
const SIZES = [
  { label: "100 KiB", bytes: 100 * KIB, runs: 5 },
  { label: "1 MiB", bytes: 1024 * KIB, runs: 5 },
  { label: "8 MiB", bytes: 8 * 1024 * KIB, runs: 1 },
];

// A small deterministic generator, so every run measures the same text.
function generator(seed) {
  let state = seed >>> 0;
  return (n) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % n;
  };
}

const WORDS = [
  "reader", "quiet", "margin", "render", "document", "静笺", "文字", "留白", "阅读", "markdown",
  "outline", "search", "anchor", "table", "column", "the", "of", "and", "light", "paper",
];

export function generateDocument(bytes, seed = 1) {
  const pick = generator(seed);
  const words = (n) => Array.from({ length: n }, () => WORDS[pick(WORDS.length)]).join(" ");
  const sentence = () => {
    const parts = [words(4 + pick(8))];
    const style = pick(6);
    if (style === 0) parts.push(`*${words(2)}*`);
    if (style === 1) parts.push(`**${words(2)}**`);
    if (style === 2) parts.push(`[${words(2)}](https://example.com/${pick(1000)})`);
    if (style === 3) parts.push(`\`code_${pick(100)}\``);
    parts.push(`${words(3 + pick(6))}.`);
    return parts.join(" ");
  };
  const blocks = [];
  let size = 0;
  let section = 0;
  while (size < bytes) {
    let block;
    switch (pick(10)) {
      case 0:
        section += 1;
        block = `${"#".repeat(1 + pick(3))} ${section} ${words(3)}`;
        break;
      case 1:
        block = Array.from({ length: 3 + pick(4) }, () => `- ${sentence()}`).join("\n");
        break;
      case 2: {
        const columns = 3 + pick(3);
        const row = () => `| ${Array.from({ length: columns }, () => words(1 + pick(2))).join(" | ")} |`;
        block = [row(), `|${" --- |".repeat(columns)}`, ...Array.from({ length: 3 + pick(5) }, row)].join("\n");
        break;
      }
      case 3:
        block = `\`\`\`${["js", "python", "text", "go"][pick(4)]}\n${Array.from({ length: 4 + pick(8) }, () => `value_${pick(100)} = compute(${pick(1000)}) // ${words(2)}`).join("\n")}\n\`\`\``;
        break;
      case 4:
        block = `> ${sentence()}\n> ${sentence()}`;
        break;
      default:
        block = Array.from({ length: 2 + pick(3) }, sentence).join(" ");
    }
    blocks.push(block);
    size += Buffer.byteLength(block) + 2;
  }
  return blocks.join("\n\n");
}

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
  const pickMedian = (list, key) => median(list.map((entry) => key(entry)));
  const m = (name) => pickMedian(renders, (r) => r.measures[name]);
  const stages = {
    lex: m("nolu-lex"),
    html: m("nolu-html") - m("nolu-lex"),
    sanitize: m("nolu-sanitize") - m("nolu-html"),
    domParse: m("nolu-parse-dom") - m("nolu-sanitize"),
    rework: m("nolu-markdown") - m("nolu-parse-dom"),
    layout: pickMedian(renders, (r) => r.layout),
    total: pickMedian(renders, (r) => r.total),
  };
  const floor = {
    parse: pickMedian(floors, (f) => f.parse),
    sanitize: pickMedian(floors, (f) => f.sanitize),
    insert: pickMedian(floors, (f) => f.insert),
    layout: pickMedian(floors, (f) => f.layout),
    total: pickMedian(floors, (f) => f.total),
  };
  return { stages, floor, headings: renders[0].headings };
}

async function typedCharacter(page, text) {
  const at = text.indexOf(". ", Math.floor(text.length / 2)) + 1;
  const edited = `${text.slice(0, at)}x${text.slice(at)}`;
  const results = [];
  for (let i = 0; i < 5; i++) {
    await page.evaluate((t) => window.nolu.timedRender(t), text);
    await settle(page);
    await page.evaluate(() => window.gc());
    results.push(await page.evaluate((t) => window.nolu.timedRender(t), i % 2 ? text : edited));
    await settle(page);
  }
  return {
    script: median(results.map((r) => r.script)),
    layout: median(results.map((r) => r.layout)),
    total: median(results.map((r) => r.total)),
  };
}

const ms = (value) => `${value.toFixed(0).padStart(6)} ms`;

async function main() {
  const session = await openSession({ chromiumArgs: ["--js-flags=--expose-gc"] });
  try {
    const page = await session.page();
    await page.evaluate((t) => window.nolu.timedRender(t), generateDocument(20 * KIB, 9));
    await settle(page);
    const rows = [];
    for (const size of SIZES) {
      const text = generateDocument(size.bytes, 1);
      let row;
      try {
        row = { size, ...(await measure(page, text, size.runs)), characters: text.length };
      } catch (error) {
        row = { size, error: error.message };
      }
      rows.push(row);
      if (row.error) {
        console.log(`${size.label}: render failed: ${row.error}`);
        continue;
      }
      const { stages, floor } = row;
      console.log(
        `${size.label.padEnd(8)} ${String(row.characters).padStart(8)} chars, ${row.headings} headings, median of ${size.runs}`,
      );
      console.log(
        `  render  lex${ms(stages.lex)} | html${ms(stages.html)} | sanitize${ms(stages.sanitize)} | dom parse+markers${ms(stages.domParse)} | rework+insert${ms(stages.rework)} | layout${ms(stages.layout)} | total${ms(stages.total)}`,
      );
      console.log(
        `  floor   parse${ms(floor.parse)} | sanitize${ms(floor.sanitize)} | insert${ms(floor.insert)} | layout${ms(floor.layout)} | total${ms(floor.total)}`,
      );
      console.log(`  ratio render / floor: ${(stages.total / floor.total).toFixed(2)}`);
    }
    const typed = await typedCharacter(page, generateDocument(100 * KIB, 1));
    console.log(
      `one typed character, 100 KiB: script${ms(typed.script)} | layout${ms(typed.layout)} | total${ms(typed.total)} (after the debounce)`,
    );
    console.log("");
    console.log("| document | render total | floor total | ratio | lex | html | sanitize | DOM parse | rework | layout |");
    console.log("|---|---|---|---|---|---|---|---|---|---|");
    for (const row of rows) {
      if (row.error) {
        console.log(`| ${row.size.label} | error: ${row.error} |||||||||`);
        continue;
      }
      const { stages, floor } = row;
      const f = (v) => v.toFixed(0);
      console.log(
        `| ${row.size.label} | ${f(stages.total)} ms | ${f(floor.total)} ms | ${(stages.total / floor.total).toFixed(2)} | ${f(stages.lex)} | ${f(stages.html)} | ${f(stages.sanitize)} | ${f(stages.domParse)} | ${f(stages.rework)} | ${f(stages.layout)} |`,
      );
    }
    console.log(`| 100 KiB + 1 character | ${typed.total.toFixed(0)} ms (script ${typed.script.toFixed(0)}, layout ${typed.layout.toFixed(0)}) | | | | | | | | |`);
    if (rows.some((row) => row.error)) process.exitCode = 1;
  } finally {
    await session.close();
  }
}

if (process.argv[1] && import.meta.url.endsWith(process.argv[1].split("/").pop())) {
  await main();
}
