// Typesets the math elements of a render with KaTeX, loaded on first use.
// A render hands its formulas over as its blocks arrive, each with its place
// among the document's formulas; a new render starts a new pass, and the
// work of an older one stops.
import { nextTurn } from "./code.js";
import { announceHighlighted } from "../markdown/events.js";

export const FORMULA_LIMIT = 10_000;
export const FORMULA_COUNT = 500;
export const TOO_LONG_TITLE = "公式过长或过多，保留源码";
export const PARSE_ERROR_TITLE = "公式无法解析，已保留源码";
export const LOAD_ERROR_TITLE = "公式组件未能加载，已保留源码";
const YIELD_EVERY = 12;

// Per article: its pass generation and the chain of its work.
const passes = new WeakMap();
let katexLoading = null;

let loadKatex = () => {
  katexLoading ??= import("./katex-loader.js").then((module) => module.default);
  katexLoading.catch(() => {
    katexLoading = null;
  });
  return katexLoading;
};

// Tests replace the loader to exercise the failure path.
export function setKatexLoader(loader) {
  loadKatex = loader;
  katexLoading = null;
}

export const KATEX_OPTIONS = Object.freeze({
  trust: false,
  throwOnError: true,
  maxExpand: 200,
  maxSize: 20,
  strict: "ignore",
  output: "htmlAndMathml",
});

function passOf(article) {
  let pass = passes.get(article);
  if (!pass) {
    pass = { generation: 0, chain: Promise.resolve() };
    passes.set(article, pass);
  }
  return pass;
}

// A new render: whatever older renders queued leaves the article alone.
export function beginMath(article) {
  passOf(article).generation += 1;
}

async function typeset(article, generation, items) {
  const current = () => passOf(article).generation === generation;
  let katex;
  try {
    katex = await loadKatex();
  } catch {
    for (const { element } of items) if (current()) element.title = LOAD_ERROR_TITLE;
    return;
  }
  let changed = false;
  for (let n = 0; n < items.length; n++) {
    if (!current()) return;
    const { element, index } = items[n];
    // An edit may have replaced the block since; the others go on.
    if (!article.contains(element)) continue;
    changed = true;
    const source = element.textContent;
    if (source.length > FORMULA_LIMIT || index >= FORMULA_COUNT) {
      element.title = TOO_LONG_TITLE;
      element.classList.add("math-error");
    } else {
      try {
        // A new macros object each time: \def in one formula never reaches the next.
        katex.render(source, element, {
          ...KATEX_OPTIONS,
          displayMode: element.classList.contains("math-display"),
          macros: {},
        });
        element.classList.remove("math-source");
      } catch {
        element.textContent = source;
        element.classList.add("math-error");
        element.title = PARSE_ERROR_TITLE;
      }
    }
    if (n % YIELD_EVERY === YIELD_EVERY - 1) await nextTurn();
  }
  if (changed && current()) announceHighlighted(article);
}

// items: [{element, index}], the formulas to add to the article's current
// pass with their places among the document's formulas; without them a new
// pass over all of the article's formulas.
export function typesetMath(article, items = null) {
  const pass = passOf(article);
  if (!items) {
    beginMath(article);
    items = Array.from(article.querySelectorAll(".math-source"), (element, index) => ({ element, index }));
  }
  if (items.length === 0) return pass.chain;
  const generation = pass.generation;
  pass.chain = pass.chain.then(() => typeset(article, generation, items)).catch(() => {});
  return pass.chain;
}

export function mathDone(article) {
  return passes.get(article)?.chain ?? Promise.resolve();
}
