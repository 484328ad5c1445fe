// Turns a Markdown text into the sanitised, reworked content of an article:
// a new document progressively, first screen first; a new version of the
// shown document by replacing only the blocks that changed.
import "./render.css";
import { normalizeNewlines } from "./lexing.js";
import { sourceMap } from "./blocks.js";
import { ArticleWindow } from "./article-window.js";
import { RenderJob, headingsOf } from "./render-job.js";
import { editInPlace } from "./edits.js";
import { frontMatterPanel, COPY_LABEL, isTaskBoxClick } from "./rework.js";
import { splitFrontMatter, loadYaml, yamlLoaded, readFrontMatter } from "./frontmatter.js";
import { imageErrorListener } from "./images.js";
import { copyText } from "./clipboard.js";
import { installCopy } from "./article-copy.js";
import { beginHighlighting, highlightBlock } from "../highlight/code.js";
import { beginDiagrams, diagramPending, drawDiagrams } from "../highlight/diagrams.js";
import { beginMath, typesetMath } from "../highlight/math.js";
import { announceEntered, announceHighlighted } from "./events.js";
import { countWords, joinTo, textEdges } from "./words.js";

const COPIED_LABEL = "已复制";
const COPY_FAILED_LABEL = "复制失败，请选中代码复制";
const COPIED_MS = 1800;
export const FALLBACK_CLASS = "render-fallback";
export const renderFailure = (problem) => `文档未能按 Markdown 显示（${problem}），下方为原文。原文件未改动。`;

// Per article: the finished render's state, the running job, the
// front-matter panel still waiting for the yaml parser, and how the last
// render went (for tests and benchmarks).
const states = new WeakMap();
const lastRenders = new WeakMap();
const jobs = new WeakMap();
// Each article's window: which of its document's blocks are in the page.
const windows = new WeakMap();
const frontMatterUpdates = new WeakMap();
const handledArticles = new WeakSet();
const copyTimers = new WeakMap();

// The page hands in its icon set; standing alone, the buttons get an empty
// icon of the right shape.
export function placeholderIcon(name) {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("class", "icon");
  svg.setAttribute("aria-hidden", "true");
  svg.dataset.icon = name;
  return svg;
}
/** @type {(name: string) => Element} */
let iconFor = placeholderIcon;
let codeWrapped = () => false;

// icon(name) may give an element or the icon's markup; codeWrapped() tells
// whether new code blocks start wrapped.
/** @param {{ icon?: (name: string) => Element | string, codeWrapped?: () => boolean }} [options] */
export function configureRender({ icon, codeWrapped: wrapped } = {}) {
  if (wrapped) codeWrapped = wrapped;
  if (!icon) return;
  iconFor = (name) => {
    const made = icon(name);
    if (typeof made !== "string") return made;
    const template = document.createElement("template");
    template.innerHTML = made;
    return template.content.firstElementChild;
  };
}

// Shows how the last press of a copy button went: a check and "已复制" for a
// while after a copy, the failure text after a refused one. Each press
// replaces what the one before it showed.
function showCopyState(button, label, iconName) {
  const shown = button.querySelector("svg");
  const next = iconFor(iconName);
  if (shown) shown.replaceWith(next);
  else button.append(next);
  button.setAttribute("aria-label", label);
  button.setAttribute("title", label);
}

function setCopyState(button, state) {
  clearTimeout(copyTimers.get(button));
  copyTimers.delete(button);
  if (state === "copied") {
    showCopyState(button, COPIED_LABEL, "check");
    copyTimers.set(
      button,
      setTimeout(() => showCopyState(button, COPY_LABEL, "copy"), COPIED_MS),
    );
  } else {
    showCopyState(button, COPY_FAILED_LABEL, "copy");
  }
}

function onArticleClick(event) {
  if (isTaskBoxClick(event)) {
    event.preventDefault();
    return;
  }
  const button = event.target.closest?.("button.wrap-code, button.copy-code");
  if (!button || !this.contains(button)) return;
  const pre = button.closest("pre");
  if (!pre) return;
  if (button.classList.contains("wrap-code")) {
    const wrapped = pre.classList.toggle("code-wrapped");
    button.setAttribute("aria-pressed", String(wrapped));
    return;
  }
  const code = pre.querySelector(":scope > code");
  copyText(code ? code.textContent : "").then(
    () => setCopyState(button, "copied"),
    () => setCopyState(button, "failed"),
  );
}

function installArticleHandlers(article) {
  if (handledArticles.has(article)) return;
  handledArticles.add(article);
  article.addEventListener("click", onArticleClick);
  article.addEventListener("error", imageErrorListener, true);
  installCopy(article, () => {
    const window = windows.get(article);
    if (!window || window.all) return null;
    return { gaps: [window.above, window.below], nodes: (side) => window.nodesOutside(side) };
  });
}

function enrichment(article) {
  return {
    begin() {
      beginHighlighting(article);
      beginMath(article);
      beginDiagrams(article);
    },
    highlight: (code, language) => highlightBlock(code, language, article),
    math: (items) => typesetMath(article, items),
    diagrams: (items) => drawDiagrams(article, items),
    diagramPending,
  };
}

// Without the yaml parser loaded the panel shows the raw text first and is
// completed in place once the parser arrives, while its render is current.
function frontMatterRecord(source) {
  if (source === null) return null;
  return yamlLoaded() ? readFrontMatter(source) : { source, title: "", error: "" };
}

function completeFrontMatter(article, state) {
  const update = loadYaml().then(
    () => {
      if (states.get(article) !== state || !state.panel?.isConnected) return;
      const panel = frontMatterPanel(article.ownerDocument, readFrontMatter(state.split.source));
      state.panel.replaceWith(panel);
      state.panel = panel;
      state.panelCount = panelCount(panel);
      announceHighlighted(article);
    },
    () => {},
  );
  frontMatterUpdates.set(article, update);
}

// The finished render of an article: what the reading tools and the next
// render of the same document build on.
function keep(article, job, split, body) {
  const state = {
    text: job.context.text,
    split,
    body,
    assetBase: job.context.assetBase,
    remoteImages: job.context.remoteImages,
    links: job.links,
    blocks: job.blocks,
    panel: job.context.panel,
    panelCount: job.context.panel ? panelCount(job.context.panel) : null,
    unclosed: job.unclosed,
    headings: job.result.headings,
    positions: null,
    headingBlocks: null,
  };
  states.set(article, state);
  if (split.source !== null && !yamlLoaded()) completeFrontMatter(article, state);
  return state;
}

function panelCount(panel) {
  const text = panel.textContent;
  return { words: countWords(text), ...textEdges(text) };
}

function showFallback(article, text, error) {
  const doc = article.ownerDocument;
  const pre = doc.createElement("pre");
  pre.className = FALLBACK_CLASS;
  pre.textContent = text;
  article.replaceChildren(pre);
  const problem = error instanceof RangeError ? "结构嵌套过深" : "内容无法解析";
  return { headings: [], unclosed: 0, failure: renderFailure(problem) };
}

// The handle a render gives back: result is set once it is finished (at
// once for short texts and edits), done resolves with it (or with null when
// a newer render replaced it first).
class Finished {
  constructor(result) {
    this.result = result;
    this.done = Promise.resolve(result);
  }
}

// options: scroller (the element scrolling the article, so a reader who
// went to the end is taken to the real end), firstScreen(handle), called
// once a long new document shows its start, and outline(headings), called
// with the whole document's headings once they are known, before its last
// blocks are shown; remoteImages: "link" shows remote pictures as links
// instead of loading them (see prepareImages).
export function render(text, article, assetBase, options = {}) {
  installArticleHandlers(article);
  assetBase ??= "";
  const previous = states.get(article);
  const remoteImages = options.remoteImages ?? "load";
  const sameDocument =
    options.sameDocument && previous && previous.assetBase === assetBase && previous.remoteImages === remoteImages;
  jobs.get(article)?.cancel();
  jobs.delete(article);
  frontMatterUpdates.delete(article);

  const split = splitFrontMatter(text);
  const body = normalizeNewlines(split.body);

  if (sameDocument && !text.includes("\r")) {
    try {
      const edited = editInPlace(previous, {
        text,
        split,
        body,
        window: windows.get(article),
        icon: iconFor,
        codeWrapped,
        enrich: enrichment(article),
      });
      if (edited) {
        if (!edited.unchanged) edited.words = wordsOf(previous);
        lastRenders.set(article, { kind: "edit" });
        return new Finished(edited);
      }
    } catch {
      // The whole document is rendered again below.
    }
  }

  states.delete(article);
  let panel = null;
  if (split.source !== null) {
    const record = frontMatterRecord(split.source);
    panel =
      sameDocument && previous.split.source === split.source && previous.panel
        ? previous.panel
        : frontMatterPanel(article.ownerDocument, record);
  }
  const job = new RenderJob({
    article,
    window: windowFor(article, options.scroller ?? null, !sameDocument),
    text,
    split,
    body,
    assetBase,
    remoteImages,
    icon: iconFor,
    codeWrapped,
    enrich: enrichment(article),
    previous: sameDocument ? previous : null,
    panel,
    firstScreen: options.firstScreen,
    outline: options.outline,
    finished: (done) => {
      if (jobs.get(article) === done) jobs.delete(article);
      const state = keep(article, done, split, body);
      done.result.words = wordsOf(state);
    },
    failed: (failedJob, error) => {
      if (jobs.get(article) === failedJob) jobs.delete(article);
      // The fallback takes the article: no window holds blocks of it.
      windows.get(article)?.stop();
      windows.delete(article);
      failedJob.result = showFallback(article, text, error);
    },
  });
  jobs.set(article, job);
  lastRenders.set(article, { kind: sameDocument ? "update" : "new", job });
  job.start();
  return job;
}

// How the article's last render went: kind "new" (a new document), "update"
// (a new version built aside) or "edit" (changed blocks only); for a job,
// its figures.
export function lastRender(article) {
  const last = lastRenders.get(article);
  return last ? { kind: last.kind, stats: last.job?.stats ?? null, builder: last.job?.builder?.stats ?? null } : null;
}

// Whether a render of this article is still under way.
export const rendering = (article) => jobs.has(article);

// The article's window: a new document gets a new one, a new version of the
// shown document keeps it.
function windowFor(article, scroller, fresh) {
  let window = windows.get(article);
  if (window && !fresh) return window;
  window?.stop();
  const enrich = enrichment(article);
  window = new ArticleWindow({
    article,
    scroller,
    entered: (blocks, from) => {
      enterBlocks(window, blocks, enrich);
      announceEntered(article, from, from + blocks.length);
    },
  });
  windows.set(article, window);
  return window;
}

// Blocks that came into the page get their highlighting, formulas and
// diagrams, each once, with their places among the document's formulas and
// diagrams (some limits go by that place).
const highlightAsked = new WeakSet();
function enterBlocks(window, blocks, enrich) {
  const entering = new Set(blocks);
  const maths = [];
  const diagrams = [];
  let math = 0;
  let diagram = 0;
  for (const block of window.blocks) {
    if (entering.has(block)) {
      for (const { code, language } of block.codes) {
        if (highlightAsked.has(code)) continue;
        highlightAsked.add(code);
        enrich.highlight(code, language);
      }
      block.maths.forEach((element, k) => {
        if (element.classList.contains("math-source")) maths.push({ element, index: math + k });
      });
      block.diagrams.forEach((code, k) => {
        if (enrich.diagramPending(code)) diagrams.push({ code, index: diagram + k });
      });
    }
    math += block.maths.length;
    diagram += block.diagrams.length;
  }
  if (maths.length) enrich.math(maths);
  if (diagrams.length) enrich.diagrams(diagrams);
}

// Puts every block of the article's document into the page until the
// returned function is called: for printing, which copies the whole
// article.
export function holdWhole(article) {
  const window = windows.get(article);
  jobs.get(article)?.whole();
  window?.attachAll();
  return () => window?.release();
}

// Brings the block holding the element with this id into the page, when it
// is out of it; false when no block of the document has it.
export function reveal(article, id) {
  const window = windows.get(article);
  if (!window) return false;
  const k = window.blockWithId(id);
  if (k < 0 || window.inPage(k)) return false;
  window.show(k);
  return true;
}

// Where the heading with this id starts in the scroller's content while its
// block is out of the page (its block's estimated place), or null.
export function headingTop(article, id) {
  const state = states.get(article);
  const window = windows.get(article);
  if (!state || !window) return null;
  if (!state.headingBlocks) {
    state.headingBlocks = new Map();
    window.blocks.forEach((block, k) => {
      for (const heading of block.headings) state.headingBlocks.set(heading.id, k);
    });
  }
  const k = state.headingBlocks.get(id);
  return k === undefined ? null : window.blockTop(k);
}

// Whether the shown document has block k yet (a long render adds its
// blocks as it goes).
export function hasBlock(article, k) {
  return k >= 0 && k < (windows.get(article)?.blocks.length ?? 0);
}

// Brings block k of the shown document into the page, when it is out of it.
export function showBlock(article, k) {
  windows.get(article)?.show(k);
}

// Brings the shown document's last blocks into the page, for a jump to its
// end.
export function showEnd(article) {
  const window = windows.get(article);
  if (window?.blocks.length) window.show(window.blocks.length - 1);
}

// Where block k of the shown document starts in the scroller's content,
// measured or, out of the page, estimated; null without a window.
export function blockTop(article, k) {
  return windows.get(article)?.blockTop(k) ?? null;
}

// The block of the shown document at this height of the scroller's content
// (measured or estimated, as blockTop), or -1.
export function blockAt(article, y) {
  const window = windows.get(article);
  let low = 0;
  let high = (window?.blocks.length ?? 0) - 1;
  let found = -1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (window.blockTop(middle) <= y) {
      found = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return found;
}

// The shown document as find reads it: the front-matter panel (always in
// the page) and every block, in the page or not.
export function searchSource(article) {
  const window = windows.get(article);
  const panel = states.get(article)?.panel ?? article.querySelector(":scope > .front-matter");
  const roots = panel ? [{ index: -1, nodes: [panel] }] : [];
  if (window) window.blocks.forEach((block, index) => roots.push({ index, nodes: block.nodes }));
  else roots.push({ index: -1, nodes: [...article.childNodes] });
  return {
    roots,
    inPage: (index) => index < 0 || !window || window.inPage(index),
    show: (index) => window?.show(index),
    // The block at the view's top; -1 (before every block) without a window.
    atView: () => window?.blockAtView() ?? -1,
  };
}

// Every top-level node of the document's blocks, in the page or not: for
// changes that apply to the whole article (wrapping code).
export function* articleNodes(article) {
  const state = states.get(article);
  const panel = state?.panel;
  if (panel) yield panel;
  for (const block of windows.get(article)?.blocks ?? state?.blocks ?? []) yield* block.nodes;
}

// Resolves once the article's current render has finished (at once when
// none is running).
export function renderFinished(article) {
  return jobs.get(article)?.done ?? Promise.resolve(states.get(article) ? { headings: states.get(article).headings } : null);
}

// The word count of the article's text as rendered, block by block; the
// meeting of two blocks is counted again only when one of them changed.
export function wordsOf(state) {
  let total = 0;
  let previous = null;
  const count = (block) => {
    total += block.words;
    if (!block.head) return;
    if (previous) total += joinTo(block, previous);
    previous = block;
  };
  if (state.panelCount) count(state.panelCount);
  for (const block of state.blocks) count(block);
  return total;
}

export function articleWords(article) {
  const state = states.get(article);
  return state ? wordsOf(state) : 0;
}

export function articleHeadings(article) {
  const state = states.get(article);
  return state ? headingsOf(state.blocks) : [];
}

// (offset, element, block) triples: where each block starts in the text,
// front matter included, the block's first element and the block's index.
// Blocks out of the page are listed too (blockTop() places them).
export function sourcePositions(article) {
  const state = states.get(article);
  if (!state) return [];
  if (!state.positions) {
    const toSource = sourceMap(state.split.body);
    const offset = state.text.length - state.split.body.length;
    const positions = [];
    state.blocks.forEach((block, k) => {
      const element = block.nodes.find((node) => node.nodeType === 1);
      if (element) positions.push([offset + toSource(block.start), element, k]);
    });
    state.positions = positions;
  }
  return state.positions;
}

// Resolves once a front-matter panel rendered before the yaml parser arrived
// has been completed (at once when there is none pending).
export function frontMatterDone(article) {
  return frontMatterUpdates.get(article) ?? Promise.resolve();
}

export const frontMatterPending = (article) => frontMatterUpdates.has(article);
