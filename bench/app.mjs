// The real app (release build, WebKitGTK under Xvfb, through WebKitWebDriver)
// on generated documents of 10 KiB to 8 MiB and on the extreme documents:
// from the app's process start to the first article content painted and to
// the whole document rendered, the longest main-thread block after the first
// paint, and the app's memory at the end. Beside each generated document, the
// library floor in the same engine (MiniBrowser): marked.parse +
// DOMPurify.sanitize + innerHTML of the whole document, and its layout.
//
//   node bench/app.mjs [--sizes=10,100,1024,8192] [--skip-extremes] [--skip-floor]
import { readFile, readdir, readlink, writeFile } from "node:fs/promises";
import { join } from "node:path";

import { Desktop, Session, binary, request, sleep } from "../tests/e2e/harness.mjs";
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

// The processes of the app: the newest process running the binary, and
// everything it started.
async function appProcesses() {
  const parents = new Map();
  let app = null;
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parents.set(Number(name), { ppid: Number(fields[1]), start: Number(fields[19]) });
      if ((await readlink(`/proc/${name}/exe`).catch(() => "")) === binary) {
        if (!app || parents.get(Number(name)).start > parents.get(app).start) app = Number(name);
      }
    } catch {
      // Gone meanwhile.
    }
  }
  if (!app) return null;
  const tree = [app];
  for (let k = 0; k < tree.length; k++) for (const [pid, { ppid }] of parents) if (ppid === tree[k]) tree.push(pid);
  return { app, tree, startTicks: parents.get(app).start };
}

// Wall-clock time of a process start, in ms since the epoch.
async function startedAt(ticks) {
  const btime = Number(/^btime (\d+)$/m.exec(await readFile("/proc/stat", "utf8"))[1]);
  return btime * 1000 + (ticks * 1000) / 100; // USER_HZ is 100 on Linux
}

// Pages of a shared library count in PSS shared out among every process
// that maps them: a web process of an earlier run still exiting would make
// the app's figure smaller. Waits (a while at most) until none is left.
async function strayWebProcessesGone(tree) {
  const ours = new Set(tree);
  for (let tries = 0; tries < 100; tries++) {
    let stray = false;
    for (const name of await readdir("/proc")) {
      if (!/^\d+$/.test(name) || ours.has(Number(name))) continue;
      const exe = await readlink(`/proc/${name}/exe`).catch(() => "");
      if (/WebKit(Web|Network)Process|MiniBrowser/.test(exe)) stray = true;
    }
    if (!stray) return true;
    await sleep(100);
  }
  return false;
}

async function pssMiB(pids) {
  let kib = 0;
  for (const pid of pids) {
    try {
      kib += Number(/^Pss:\s+(\d+) kB$/m.exec(await readFile(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
    } catch {
      // Gone meanwhile.
    }
  }
  return kib / 1024;
}

// Installed as soon as the page answers: the longest gap of a timer that asks
// every few ms, from the first paint of article content on.
const WATCH = `
  const w = (window.__benchWatch = { last: performance.now(), longest: 0 });
  (function tick() {
    const now = performance.now();
    const painted = performance.getEntriesByName("nolu-first-paint", "measure")[0];
    if (painted && now > painted.startTime + painted.duration) w.longest = Math.max(w.longest, now - w.last);
    w.last = now;
    setTimeout(tick, 4);
  })();
  return true;`;

// Resolves once the document is rendered (or its fallback shown) and the
// chrome has settled, then lets late passes run a moment.
const SETTLED = `
  const done = arguments[arguments.length - 1];
  const settled = () => {
    const article = document.getElementById("markdown");
    return performance.getEntriesByName("nolu-markdown", "measure").length > 0 || article.querySelector(".render-fallback")
      ? !article.querySelector(".render-pending") && document.getElementById("word-count").textContent !== "统计中…"
      : false;
  };
  (function wait() {
    if (!settled()) return setTimeout(wait, 20);
    const at = performance.now();
    setTimeout(() => {
      const measure = (name) => performance.getEntriesByName(name, "measure")[0] ?? null;
      const painted = measure("nolu-first-paint");
      const rendered = measure("nolu-markdown");
      done({
        origin: performance.timeOrigin,
        firstPaint: painted ? painted.startTime + painted.duration : null,
        rendered: rendered ? rendered.startTime + rendered.duration : at,
        longestSlice: measure("nolu-longest-slice")?.duration ?? null,
        longestGap: window.__benchWatch ? window.__benchWatch.longest : null,
        fallback: Boolean(document.querySelector("#markdown .render-fallback")),
        headings: Number(document.getElementById("outline-count").textContent),
      });
    }, 1500);
  })();`;

// Scrolls the reader to the end and resolves with the time until the end
// of the document is shown and the page has painted it.
const TO_THE_END = `
  const done = arguments[arguments.length - 1];
  const reader = document.getElementById("reader");
  const at = performance.now();
  reader.scrollTop = reader.scrollHeight;
  (function wait() {
    if (document.querySelector("#markdown .render-held")) return setTimeout(wait, 20);
    requestAnimationFrame(() => setTimeout(() => {
      const took = performance.now() - at;
      setTimeout(() => done(took), 1500);
    }, 0));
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
    return {
      toTheEnd: end,
      pssAtEnd: processes ? await pssMiB(processes.tree) : null,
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
    const texts = SIZES.map((kib) => [kib, generated(kib)]);
    console.log("The real app (release build, WebKitGTK under Xvfb). Times in s from the app's process start;");
    console.log("longest block in ms after the first paint (the page's own longest render slice, and the longest");
    console.log("gap of a 4 ms timer); memory is the PSS of the app's processes once the render is done, with the");
    console.log("view at the top. Then the reader goes to the end: the time until it is shown (the part held off the");
    console.log("page goes in) and the PSS there.");
    console.log("");
    console.log("| document | window | first content | whole render | longest slice | longest gap | PSS MiB | to the end | PSS there | floor (same engine) | floor parse | sanitize | insert | layout |");
    console.log("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|");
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
        row = [label(kib), ms(app.window), ms(app.firstPaint), ms(app.rendered), whole(app.longestSlice), whole(app.longestGap), whole(app.pss), ms(app.toTheEnd), whole(app.pssAtEnd), ...floorCells];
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
