// The real app (release build, WebKitGTK under Xvfb, through WebKitWebDriver)
// on generated documents of 10 KiB to 8 MiB and on the extreme documents:
// from the app's process start to the first article content painted and to
// the whole document rendered, the longest main-thread block after the first
// paint, and the app's memory at the end. Beside each generated document, the
// library floor in the same engine (MiniBrowser): marked.parse +
// DOMPurify.sanitize + innerHTML of the whole document, and its layout.
//
//   node bench/app.mjs [--sizes=10,100,1024,8192] [--skip-extremes] [--skip-floor]
import { writeFile } from "node:fs/promises";
import { join } from "node:path";

import { Desktop, Session, request, sleep } from "../tests/e2e/harness.mjs";
import { SETTLED, WATCH, appProcesses, pssMiB, startedAt, strayWebProcessesGone } from "./app-probes.mjs";
import { generateDocument } from "../frontend/bench/documents.mjs";
import { buildHarness } from "../frontend/bench/harness/build.mjs";
import { serveHarness } from "../frontend/bench/harness/serve.mjs";
import { ENRICHMENT_EXTREMES, EXTREME_DOCUMENTS } from "../frontend/tests/hostile-corpus.mjs";

const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const KIB = 1024;
const args = new Map(process.argv.slice(2).map((arg) => arg.replace(/^--/, "").split("=")));
const SIZES = (args.get("sizes") ?? "10,100,1024,8192").split(",").map(Number);
const label = (kib) => (kib >= KIB ? `${kib / KIB} MiB` : `${kib} KiB`);
// The app opens files of at most 8 MiB; the generator may run a little over
// the size it is asked for.
const LIMIT_BYTES = 8 * KIB * KIB;
const generated = (kib) => generateDocument(Math.min(kib * KIB, LIMIT_BYTES - 4 * KIB), 1);
// The floor's lexing is quadratic in WebKit: past this it is not waited for.
const FLOOR_LIMIT_MS = 240_000;

const EXTREMES = { ...EXTREME_DOCUMENTS, ...ENRICHMENT_EXTREMES };

const webdriver = (method, url, body, timeout = 600_000) => request(method, url, body, timeout);

// Scrolls the reader to the end and resolves with the time until the page
// has painted the end (the blocks there came into the page in that frame).
const TO_THE_END = `
  const done = arguments[arguments.length - 1];
  const reader = document.getElementById("reader");
  const at = performance.now();
  reader.scrollTop = reader.scrollHeight;
  requestAnimationFrame(() => setTimeout(() => {
    const took = performance.now() - at;
    setTimeout(() => done(took), 1500);
  }, 0));`;

// A word found once, near the end of every generated document.
const RARE = "quokka";

// Opens the find bar, asks for the rare word as if it were typed, and
// resolves with the time until the bar counts its one match.
const FIND_RARE = `
  const done = arguments[arguments.length - 1];
  const at = performance.now();
  document.getElementById("find-toggle").click();
  const input = document.getElementById("find-input");
  input.value = ${JSON.stringify(RARE)};
  input.dispatchEvent(new Event("input", { bubbles: true }));
  (function wait() {
    if (document.getElementById("find-count").textContent !== "1 / 1") return setTimeout(wait, 5);
    const took = performance.now() - at;
    document.getElementById("find-close").click();
    setTimeout(() => done(took), 500);
  })();`;

async function openInApp(desktop, driver, name, text) {
  const file = await desktop.writeDocument(name, text);
  let windowAt = null;
  let looking = true;
  const lookForWindow = (async () => {
    while (looking && windowAt === null) {
      if ((await desktop.appWindows()).length) windowAt = Date.now();
      else await sleep(20);
    }
  })();
  const session = await Session.create(driver.url, [file]);
  try {
    await session.execute(WATCH);
    await webdriver("POST", `${session.base}/timeouts`, { script: 900_000 });
    const page = await webdriver("POST", `${session.base}/execute/async`, { script: SETTLED, args: [] }, 960_000);
    looking = false;
    await lookForWindow;
    const processes = await appProcesses();
    const start = processes ? await startedAt(processes.startTicks) : null;
    const since = (at) => (at === null || start === null ? null : at - start);
    if (processes && !(await strayWebProcessesGone(processes.tree))) console.error("web processes of an earlier run were still there: PSS is too low");
    const pss = processes ? await pssMiB(processes.tree) : null;
    // The reader then goes to the end: the part held off the page goes in.
    const end = await webdriver("POST", `${session.base}/execute/async`, { script: TO_THE_END, args: [] }, 960_000);
    const pssAtEnd = processes ? await pssMiB(processes.tree) : null;
    const find = await webdriver("POST", `${session.base}/execute/async`, { script: FIND_RARE, args: [] }, 960_000);
    return {
      find,
      toTheEnd: end,
      pssAtEnd,
      window: since(windowAt),
      firstPaint: page.firstPaint === null ? null : since(page.origin + page.firstPaint),
      rendered: since(page.origin + page.rendered),
      longestSlice: page.longestSlice,
      longestGap: page.longestGap,
      fallback: page.fallback,
      headings: page.headings,
      pss,
    };
  } finally {
    looking = false;
    await session.delete();
  }
}

// The floor in MiniBrowser, the same engine as the app, on the bench page.
async function floors(desktop, driver, texts) {
  const directory = await buildHarness();
  const server = await serveHarness(directory);
  const results = new Map();
  try {
    for (const [kib, text] of texts) {
      await writeFile(join(directory, `floor-${kib}.md`), text);
      const created = await webdriver("POST", `${driver.url}/session`, {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } } },
      });
      const base = `${driver.url}/session/${created.sessionId}`;
      try {
        await webdriver("POST", `${base}/timeouts`, { script: FLOOR_LIMIT_MS });
        await webdriver("POST", `${base}/url`, { url: server.url });
        const result = await webdriver(
          "POST",
          `${base}/execute/async`,
          {
            script: `const done = arguments[arguments.length - 1];
              (function ready() {
                if (!window.noluReady) return setTimeout(ready, 50);
                fetch(${JSON.stringify(`floor-${kib}.md`)}).then((r) => r.text()).then((text) => done(window.nolu.floor(text)), (e) => done({ error: String(e) }));
              })();`,
            args: [],
          },
          FLOOR_LIMIT_MS + 30_000,
        ).catch((error) => ({ error: error.message }));
        results.set(kib, result);
      } finally {
        await webdriver("DELETE", base, undefined, 30_000).catch(() => {});
      }
    }
  } finally {
    await server.close();
  }
  return results;
}

const ms = (value) => (value === null || value === undefined ? "–" : (value / 1000).toFixed(2));
const whole = (value) => (value === null || value === undefined ? "–" : value.toFixed(0));

async function main() {
  const desktop = await Desktop.start();
  try {
    const driver = await desktop.startDriver();
    const texts = SIZES.map((kib) => [kib, `${generated(kib)}\n\n${RARE}\n`]);
    console.log("The real app (release build, WebKitGTK under Xvfb). Times in s from the app's process start;");
    console.log("longest block in ms after the first paint (the page's own longest render slice, and the longest");
    console.log("gap of a 4 ms timer); memory is the PSS of the app's processes once the render is done, with the");
    console.log("view at the top. Then the reader goes to the end: the time until it is shown (the part held off the");
    console.log("page goes in) and the PSS there; then the time until find counts a word found once, near the end.");
    console.log("");
    console.log("| document | window | first content | whole render | longest slice | longest gap | PSS MiB | to the end | PSS there | find | floor (same engine) | floor parse | sanitize | insert | layout |");
    console.log("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|");
    const floor = args.has("skip-floor") ? new Map() : await floors(desktop, driver, texts);
    for (const [kib, text] of texts) {
      let row;
      try {
        const app = await openInApp(desktop, driver, `generated-${kib}.md`, text);
        const f = floor.get(kib);
        const floorCells = !f
          ? ["–", "–", "–", "–", "–"]
          : f.error
            ? [`over ${FLOOR_LIMIT_MS / 1000} s or failed`, "–", "–", "–", "–"]
            : [ms(f.total), ms(f.parse), ms(f.sanitize), ms(f.insert), ms(f.layout)];
        row = [label(kib), ms(app.window), ms(app.firstPaint), ms(app.rendered), whole(app.longestSlice), whole(app.longestGap), whole(app.pss), ms(app.toTheEnd), whole(app.pssAtEnd), ms(app.find), ...floorCells];
      } catch (error) {
        row = [label(kib), `error: ${error.message.slice(0, 80)}`];
      }
      console.log(`| ${row.join(" | ")} |`);
    }
    if (args.has("skip-extremes")) return;
    console.log("");
    console.log("| extreme document | window | shown | longest slice | longest gap | fallback | outline entries | PSS MiB |");
    console.log("|---|---|---|---|---|---|---|---|");
    let n = 0;
    for (const [name, text] of Object.entries(EXTREMES)) {
      let row;
      try {
        const app = await openInApp(desktop, driver, `extreme-${++n}.md`, text);
        row = [name, ms(app.window), ms(app.rendered), whole(app.longestSlice), whole(app.longestGap), app.fallback ? "yes" : "no", app.headings, whole(app.pss)];
      } catch (error) {
        row = [name, `error: ${error.message.slice(0, 80)}`];
      }
      console.log(`| ${row.join(" | ")} |`);
    }
  } finally {
    await desktop.stop();
  }
}

await main();
