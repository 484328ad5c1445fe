// The renderer and its enrichment passes on a bare page, for the browser
// tests and the render benchmark.
import DOMPurify from "dompurify";
import {
  render,
  sourcePositions,
  configureRender,
  lastRender,
  renderFinished,
  placeholderIcon,
  frontMatterDone,
  holdWhole,
} from "../../src/markdown/render.js";
import { installLinkHandler } from "../../src/markdown/links.js";
import { createMarkdown, lexBody } from "../../src/markdown/dialect.js";
import { PURIFY_OPTIONS, sanitize } from "../../src/markdown/sanitize.js";
import { drawDiagrams, diagramsIdle, diagramStats, clearDiagramCache } from "../../src/highlight/diagrams.js";
import { mathDone } from "../../src/highlight/math.js";
import { referenceHtml } from "../../tests/unit/markdown/reference-render.js";
import { FindBar, findBarElements } from "../../src/find/find-bar.js";
import { EditorPane } from "../../src/document/editor-pane.js";
import { DocumentSession } from "../../src/document/session.js";

const article = document.getElementById("markdown");
const scroller = document.getElementById("reader");
const floorMarkdown = () => createMarkdown();
const events = { highlighted: 0, toasts: [], external: [], relative: [], anchors: [] };
article.addEventListener("highlighted", () => events.highlighted++);

installLinkHandler(article, {
  desktop: new URLSearchParams(location.search).has("desktop"),
  toast: (message) => events.toasts.push(message),
  runGuarded: (operation) => operation(),
  goToAnchor: (id) => events.anchors.push(id),
  openExternal: (href) => events.external.push(href),
  openRelative: async (href) => {
    events.relative.push(href);
    return null;
  },
  applyDocument: () => {},
  documentKind: () => "native",
  dirtySettled: () => Promise.resolve(),
});

const forceLayout = () => article.getBoundingClientRect().height + document.body.offsetHeight;

// The longest time the page's event loop could not answer, from a timer
// that asks every few milliseconds: what a user feels as a stall, whatever
// caused it (script, style, layout or painting).
function watchStalls() {
  let last = performance.now();
  let longest = 0;
  let running = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) setTimeout(tick, 4);
  };
  setTimeout(tick, 4);
  // Where the engine reports long tasks, the longest of them as well.
  let longestTask = null;
  let observer = null;
  if (PerformanceObserver.supportedEntryTypes?.includes("longtask")) {
    longestTask = 0;
    observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longestTask = Math.max(longestTask, entry.duration);
    });
    observer.observe({ type: "longtask" });
  }
  return () => {
    running = false;
    if (observer) {
      for (const entry of observer.takeRecords()) longestTask = Math.max(longestTask, entry.duration);
      observer.disconnect();
    }
    return { timers: longest, task: longestTask };
  };
}

// The same text through the libraries alone: one parse, one sanitise, one
// assignment to the detached article, one layout.
function floor(body) {
  const start = performance.now();
  const html = floorMarkdown().parse(body);
  const parsed = performance.now();
  const clean = DOMPurify.sanitize(html, PURIFY_OPTIONS);
  const sanitized = performance.now();
  const parent = article.parentNode;
  const next = article.nextSibling;
  article.remove();
  article.innerHTML = clean;
  parent.insertBefore(article, next);
  const inserted = performance.now();
  forceLayout();
  const done = performance.now();
  return {
    parse: parsed - start,
    sanitize: sanitized - parsed,
    insert: inserted - sanitized,
    layout: done - inserted,
    total: done - start,
  };
}

function measures() {
  const found = {};
  for (const entry of performance.getEntriesByType("measure")) {
    if (entry.name.startsWith("nolu-")) found[entry.name] = entry.duration;
  }
  return found;
}

// A whole render: the first screen, the finished render and the layout of
// what it shows, and the longest stall after the first screen.
async function timedRender(text, assetBase = "", options = {}) {
  const start = performance.now();
  let firstScreen = null;
  let stopWatching = null;
  const handle = render(text, article, assetBase, {
    scroller,
    sameDocument: options.sameDocument,
    firstScreen: () => {
      firstScreen = performance.now() - start;
      stopWatching = watchStalls();
    },
  });
  const result = await handle.done;
  const rendered = performance.now();
  forceLayout();
  const done = performance.now();
  const last = lastRender(article);
  return {
    kind: last.kind,
    firstScreen: firstScreen ?? done - start,
    script: rendered - start,
    layout: done - rendered,
    total: done - start,
    ...(() => {
      const stalls = stopWatching ? stopWatching() : { timers: 0, task: null };
      return { longestStall: stalls.timers, longestTask: stalls.task };
    })(),
    longestSlice: last.stats?.longestSlice ?? 0,
    measures: measures(),
    headings: result?.headings.length ?? 0,
    words: result?.words ?? 0,
  };
}

// A find bar over the article and a source editor beside it, with editing
// on or off as a test sets it.
// A find bar beside the article with the source editor it searches (the
// editor pane with a session of its own, its editor made at once).
async function mountFind({ editing = false } = {}) {
  const holder = document.createElement("div");
  holder.innerHTML = `
    <div id="find-bar" hidden>
      <input id="find-input" type="search">
      <select id="find-scope"><option value="preview">正文</option><option value="source">源文</option></select>
      <span id="find-count">输入关键词</span>
      <button id="find-prev" disabled></button><button id="find-next" disabled></button><button id="find-close"></button>
    </div>
    <section id="editor-pane" style="display: flex; flex-direction: column; width: 600px; height: 200px">
      <div id="editor-host" class="editor" style="flex: 1; min-height: 0; display: flex"></div>
    </section>`;
  document.body.prepend(holder);
  const $ = (id) => document.getElementById(id);
  const session = new DocumentSession();
  const editor = new EditorPane(
    { app: holder, pane: $("editor-pane"), host: $("editor-host"), dirtyLabel: holder, editingBar: holder },
    { session },
  );
  await editor.ready();
  // The searches each query ran, with their counts once final.
  const searches = [];
  const find = {
    editing,
    editor,
    searches,
    bar: new FindBar({
      ...findBarElements($),
      article,
      editor,
      editing: () => find.editing,
      onOpenChange: () => {},
      returnFocus: () => editor.focus(),
    }),
  };
  $("find-bar").addEventListener("find-search", (event) => searches.push({ query: event.detail.query, count: null }));
  $("find-bar").addEventListener("find-done", (event) => {
    searches[searches.length - 1].count = event.detail.count;
  });
  window.nolu.find = find;
}

window.nolu = {
  mountFind,
  article,
  render: async (text, assetBase = "", options = {}) => {
    const handle = render(text, article, assetBase, { scroller, ...options });
    await handle.done;
    return handle.result;
  },
  timedRender,
  watchStalls,
  floor,
  sourcePositions: () => sourcePositions(article).map(([offset, element]) => [offset, element.tagName]),
  renderFinished: () => renderFinished(article).then(() => true),
  drawDiagrams: () => drawDiagrams(article),
  diagramsIdle,
  diagramStats,
  clearDiagramCache,
  mathDone: () => mathDone(article),
  configureRender,
  events,
  clear: () => article.replaceChildren(),
  // Every block of the shown document in the article.
  whole: () => holdWhole(article),
  // The article's HTML without the gaps that stand for blocks out of the
  // page.
  shownHtml: () => {
    const copy = /** @type {HTMLElement} */ (article.cloneNode(true));
    for (const gap of copy.querySelectorAll(":scope > .article-gap")) gap.remove();
    return copy.innerHTML;
  },
  // The whole-document algorithm done the plain way, and how the last
  // render went: for the equivalence of renders that used the worker.
  reference: (text, assetBase = "") => referenceHtml(text, assetBase, placeholderIcon),
  lastRender: () => lastRender(article),
  frontMatterDone: () => frontMatterDone(article).then(() => true),
  // Pieces of the pipeline on their own, for looking into where time goes.
  probe: {
    wholeHtml: (body) => floorMarkdown().parse(body),
    lex: (body) => lexBody(floorMarkdown(), body),
    plainSanitize: (html) => DOMPurify.sanitize(html, PURIFY_OPTIONS),
    DOMPurify,
    PURIFY_OPTIONS,
    sanitize,
  },
};
window.noluReady = true;
