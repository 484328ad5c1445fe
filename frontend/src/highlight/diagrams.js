// Mermaid diagrams, drawn one at a time on a page-wide queue and shown as
// SVG images, so that nothing inside a picture can run or load. Each is
// screened before Mermaid lays it out (diagram-screen.js): Mermaid draws in
// the live page, on the main thread.
import { nextTurn } from "./code.js";
import { announceHighlighted } from "../markdown/events.js";
import { isOversizedText, isRefusedDiagram, screenDiagram } from "./diagram-screen.js";

export { isRefusedDiagram };
export {
  DIAGRAM_NODE_LIMIT,
  DIAGRAM_EDGE_LIMIT,
  DIAGRAM_LABEL_LIMIT,
  DIAGRAM_STATEMENT_LIMIT,
} from "./diagram-screen.js";

export const DIAGRAM_COUNT = 30;
export const DIAGRAM_SOURCE_LIMIT = 50_000;
export const CACHE_ENTRIES = 30;
export const CACHE_CHARACTERS = 3_000_000;
export const UNCACHED_SVG = 1_000_000;

export const DRAWING = "正在绘制图表…";
export const TOO_MANY = "图表过多或内容过长，已保留源码。单篇最多绘制 30 张图表。 ";
export const REFUSED = "此图表包含自定义配置或外部资源，暂以源码展示。";
export const PARSE_FAILED = "Mermaid 语法无法解析，请检查下方源码。";
export const TOO_COMPLEX = "图表过于复杂，已保留源码。节点或连线过多。";
export const DISPLAY_FAILED = "图表显示失败，可展开源码查看。";
export const SOURCE_SUMMARY = "Mermaid 源码";
export const IMAGE_ALT = "Mermaid 图表（源码可在下方展开）";
export const IMAGE_TITLE = "点击放大图表";

let generation = 0;
const generations = new WeakMap();
const blocks = new WeakMap();
let queue = Promise.resolve();
const cache = new Map();
let cachedCharacters = 0;

let mermaidLoading = null;
let loadMermaid = () => {
  mermaidLoading ??= import("mermaid").then((module) => module.default);
  mermaidLoading.catch(() => {
    mermaidLoading = null;
  });
  return mermaidLoading;
};

// Tests count renders and replace the loader; the page never calls these.
export const diagramStats = { renders: 0 };
export function setMermaidLoader(loader) {
  loadMermaid = loader;
  mermaidLoading = null;
}
export function clearDiagramCache() {
  cache.clear();
  cachedCharacters = 0;
}
export const diagramCacheSize = () => ({ entries: cache.size, characters: cachedCharacters });

export function diagramTheme(doc = document) {
  const theme = doc.documentElement.getAttribute("data-theme");
  if (theme === "dark") return "dark";
  if (theme === "system" && doc.defaultView?.matchMedia?.("(prefers-color-scheme: dark)")?.matches) return "dark";
  return "default";
}

export function cacheDiagram(key, svg) {
  if (svg.length > UNCACHED_SVG) return;
  for (const [oldKey, oldSvg] of cache) {
    if (cache.size < CACHE_ENTRIES && cachedCharacters + svg.length <= CACHE_CHARACTERS) break;
    cache.delete(oldKey);
    cachedCharacters -= oldSvg.length;
  }
  cache.set(key, svg);
  cachedCharacters += svg.length;
}

export const cachedDiagram = (key) => cache.get(key);

// The block a diagram is shown in, made once per code block: the render
// makes it while it reworks the block, so that the block's place in the
// article is the section's from the start.
export function diagramBlock(pre) {
  let block = blocks.get(pre);
  if (block) return block;
  const doc = pre.ownerDocument;
  const section = doc.createElement("section");
  section.className = "mermaid-block";
  const view = doc.createElement("div");
  view.className = "diagram-view";
  view.setAttribute("aria-live", "polite");
  const details = doc.createElement("details");
  details.className = "diagram-source";
  const summary = doc.createElement("summary");
  summary.textContent = SOURCE_SUMMARY;
  pre.replaceWith(section);
  details.append(summary, pre);
  section.append(view, details);
  view.textContent = DRAWING;
  block = { section, view, details };
  blocks.set(pre, block);
  return block;
}

function svgImage(doc, svg) {
  const img = doc.createElement("img");
  img.className = "mermaid-image";
  img.alt = IMAGE_ALT;
  img.tabIndex = 0;
  img.title = IMAGE_TITLE;
  img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
  return img;
}

const MERMAID_SETTINGS = Object.freeze({
  startOnLoad: false,
  securityLevel: "strict",
  htmlLabels: false,
  suppressErrorRendering: true,
  maxTextSize: 50000,
  maxEdges: 500,
  // The faces the printed copy uses for CJK come before the generic ones, so
  // that a diagram's labels map back to their text in an exported PDF too.
  fontFamily: 'system-ui, "WenQuanYi Zen Hei", "WenQuanYi Micro Hei", sans-serif',
});

// Edge labels sit on a patch of the theme's label colour, which the themes
// draw half transparent: the edge's line then runs through the label, and
// plainly so in an exported PDF. The patch is made opaque.
const LABEL_PATCHES = Object.freeze({ default: "#e8e8e8", dark: "hsl(0, 0%, 34.4%)" });
const labelPatch = (theme) => `.edgeLabel rect { opacity: 1 !important; fill: ${LABEL_PATCHES[theme]} !important; }`;

// A new render or theme: whatever older passes queued leaves the article
// alone.
export function beginDiagrams(article) {
  generation += 1;
  generations.set(article, generation);
}

// Whether the diagram of this code is still waiting for its picture.
export function diagramPending(code) {
  const block = blocks.get(code.parentElement);
  return !block || block.view.textContent === DRAWING;
}

function drawOne(article, pass, theme, code, i) {
  const { section, view, details } = diagramBlock(code.parentElement);
  view.textContent = DRAWING;
  view.classList.remove("diagram-error");
  const source = code.textContent;
  const key = `${theme}\n${source}`;
  const current = () => article.isConnected && generations.get(article) === pass && article.contains(section);
  const fail = (message) => {
    view.textContent = message;
    view.classList.add("diagram-error");
    details.open = true;
  };
  if (i >= DIAGRAM_COUNT || source.length > DIAGRAM_SOURCE_LIMIT) {
    fail(TOO_MANY);
    return;
  }
  if (isRefusedDiagram(source)) {
    fail(REFUSED);
    return;
  }
  if (isOversizedText(source)) {
    fail(TOO_COMPLEX);
    return;
  }
  const job = async () => {
    if (!current()) return;
    await nextTurn();
    try {
      let svg = cache.get(key);
      if (svg === undefined) {
        const mermaid = await loadMermaid();
        if (!current()) return;
        mermaid.initialize({ ...MERMAID_SETTINGS, theme, themeCSS: labelPatch(theme) });
        // Parsing draws nothing: what the diagram holds and how big it is
        // are known before Mermaid draws it into the page.
        const verdict = screenDiagram(await mermaid.mermaidAPI.getDiagramFromText(source));
        if (!current()) return;
        if (verdict) {
          fail(verdict === "refused" ? REFUSED : TOO_COMPLEX);
          return;
        }
        await nextTurn();
        if (!current()) return;
        diagramStats.renders += 1;
        ({ svg } = await mermaid.render(`nolu-diagram-${pass}-${i}`, source));
        cacheDiagram(key, svg);
      }
      if (!current()) return;
      const img = svgImage(article.ownerDocument, svg);
      img.addEventListener("load", () => {
        if (current()) announceHighlighted(article);
      });
      img.addEventListener("error", () => {
        if (current()) fail(DISPLAY_FAILED);
      });
      view.replaceChildren(img);
    } catch {
      if (current()) fail(PARSE_FAILED);
    }
  };
  queue = queue.then(job, job);
}

// items: [{code, index}], diagrams to add to the article's current pass with
// their places among the document's diagrams; without them a new pass over
// all of the article's diagrams (a theme change draws them all again).
export function drawDiagrams(article, items = null) {
  if (!items) {
    beginDiagrams(article);
    items = Array.from(article.querySelectorAll("pre > code.language-mermaid"), (code, index) => ({ code, index }));
  }
  const pass = generations.get(article) ?? (beginDiagrams(article), generation);
  const theme = diagramTheme(article.ownerDocument);
  for (const { code, index } of items) drawOne(article, pass, theme, code, index);
  return queue;
}

export function diagramsIdle() {
  return queue;
}
