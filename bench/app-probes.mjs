// What the benchmarks of the real app read off it: its processes and their
// memory, and scripts run in its page that time the render.
import { readFile, readdir, readlink } from "node:fs/promises";

import { binary, sleep } from "../tests/e2e/harness.mjs";

// The processes of the app: the newest process running the binary, and
// everything it started.
export async function appProcesses() {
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
export async function startedAt(ticks) {
  const btime = Number(/^btime (\d+)$/m.exec(await readFile("/proc/stat", "utf8"))[1]);
  return btime * 1000 + (ticks * 1000) / 100; // USER_HZ is 100 on Linux
}

// Pages of a shared library count in PSS shared out among every process
// that maps them: a web process of an earlier run still exiting would make
// the app's figure smaller. Waits (a while at most) until none is left.
export async function strayWebProcessesGone(tree) {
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

export async function pssMiB(pids) {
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
export const WATCH = `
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
export const SETTLED = `
  const done = arguments[arguments.length - 1];
  const settled = () => {
    const article = document.getElementById("markdown");
    // The page may still be writing its skeleton.
    if (!article) return false;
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

