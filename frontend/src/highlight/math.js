// Typesets the math elements of a render with KaTeX, loaded on first use.
import { nextTurn } from "./code.js";
import { announceHighlighted } from "../markdown/events.js";

export const FORMULA_LIMIT = 10_000;
export const FORMULA_COUNT = 500;
export const TOO_LONG_TITLE = "公式过长或过多，保留源码";
export const PARSE_ERROR_TITLE = "公式无法解析，已保留源码";
export const LOAD_ERROR_TITLE = "公式组件未能加载，已保留源码";
const YIELD_EVERY = 12;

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

async function runPass(article, elements) {
  let katex;
  try {
    katex = await loadKatex();
  } catch {
    for (const element of elements) element.title = LOAD_ERROR_TITLE;
    return;
  }
  for (let i = 0; i < elements.length; i++) {
    const element = elements[i];
    if (!article.contains(element)) return;
    const source = element.textContent;
    if (source.length > FORMULA_LIMIT || i >= FORMULA_COUNT) {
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
    if (i % YIELD_EVERY === YIELD_EVERY - 1) await nextTurn();
  }
  announceHighlighted(article);
}

export function typesetMath(article) {
  const elements = Array.from(article.querySelectorAll(".math-source"));
  const pass = elements.length === 0 ? Promise.resolve() : runPass(article, elements).catch(() => {});
  passes.set(article, pass);
  return pass;
}

export function mathDone(article) {
  return passes.get(article) ?? Promise.resolve();
}
