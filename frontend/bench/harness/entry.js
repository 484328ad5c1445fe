// The renderer and its enrichment passes on a bare page, for the browser
// tests and the render benchmark.
import DOMPurify from "dompurify";
import { render, sourcePositions, configureRender } from "../../src/markdown/render.js";
import { installLinkHandler } from "../../src/markdown/links.js";
import { createMarkdown, lexBody } from "../../src/markdown/dialect.js";
import { PURIFY_OPTIONS, sanitize } from "../../src/markdown/sanitize.js";
import { renderBlocks } from "../../src/markdown/blocks.js";
import { drawDiagrams, diagramsIdle, diagramStats, clearDiagramCache } from "../../src/highlight/diagrams.js";
import { mathDone } from "../../src/highlight/math.js";

const article = document.getElementById("markdown");
const floorMarkdown = createMarkdown();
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

// The same text through the libraries alone: one parse, one sanitise, one
// assignment to the detached article, one layout.
function floor(body) {
  const start = performance.now();
  const html = floorMarkdown.parse(body);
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

function timedRender(text, assetBase = "") {
  const start = performance.now();
  const result = render(text, article, assetBase);
  const rendered = performance.now();
  forceLayout();
  const done = performance.now();
  const measures = {};
  for (const entry of performance.getEntriesByType("measure")) {
    if (entry.name.startsWith("nolu-")) measures[entry.name] = entry.duration;
  }
  return { script: rendered - start, layout: done - rendered, total: done - start, measures, headings: result.headings.length };
}

window.nolu = {
  article,
  render: (text, assetBase = "") => render(text, article, assetBase),
  timedRender,
  floor,
  sourcePositions: () => sourcePositions(article),
  drawDiagrams: () => drawDiagrams(article),
  diagramsIdle,
  diagramStats,
  clearDiagramCache,
  mathDone: () => mathDone(article),
  configureRender,
  events,
  clear: () => article.replaceChildren(),
  // Pieces of the pipeline on their own, for looking into where time goes.
  probe: {
    wholeHtml: (body) => floorMarkdown.parse(body),
    blockHtml: (body) => renderBlocks(floorMarkdown, lexBody(floorMarkdown, body), body, 0, "nolu-src-probe").html,
    lex: (body) => lexBody(floorMarkdown, body),
    blocks: (tokens, body) => renderBlocks(floorMarkdown, tokens, body, 0, "nolu-src-probe").html,
    plainSanitize: (html) => DOMPurify.sanitize(html, PURIFY_OPTIONS),
    DOMPurify,
    PURIFY_OPTIONS,
    sanitize,
  },
};
window.noluReady = true;
