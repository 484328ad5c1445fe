// Typesets the math elements of a render with KaTeX, loaded on first use.
// A render hands its formulas over as its blocks arrive, each with its place
// among the document's formulas; a new render starts a new pass, and the
// work of an older one stops.
//
// A worker does the typesetting: a formula can be made to expand into
// minutes of work, and the page cannot interrupt KaTeX on its own thread,
// but it can stop a worker. Each formula has a time budget there and its
// markup a size limit; past either it keeps its source. Where workers cannot
// run, the page typesets by itself, with the size limit alone.
import { nextTurn } from "./code.js";
import { announceHighlighted } from "../markdown/events.js";
import { KATEX_OPTIONS, MARKUP_LIMIT, typesetToString } from "./math-worker.js";

export { KATEX_OPTIONS, MARKUP_LIMIT };
export const FORMULA_LIMIT = 10_000;
export const FORMULA_COUNT = 500;
// How long one formula may keep the worker busy. Formulas whose markup is
// within MARKUP_LIMIT take a few hundred milliseconds at most, even in a
// worker that has just started and whose KaTeX is not yet optimised.
export const FORMULA_BUDGET = 2_000;
export const TOO_LONG_TITLE = "公式过长或过多，保留源码";
export const PARSE_ERROR_TITLE = "公式无法解析，已保留源码";
export const LOAD_ERROR_TITLE = "公式组件未能加载，已保留源码";
export const OVER_BUDGET_TITLE = "公式过于复杂，已保留源码";
const YIELD_EVERY = 12;
// Formulas handed to the worker ahead of its answers, so that it rarely
// waits for the page.
const IN_FLIGHT = 16;
// How long a new worker may take to load KaTeX before the page gives up on
// workers and typesets by itself.
const STARTUP_LIMIT = 20_000;
// A budget timer this late ran behind a busy page, and the answer it is
// waiting for may be queued behind it.
const LATE = 50;

// Per article: its pass generation and the chain of its work.
const passes = new WeakMap();
let katexLoading = null;
let styleLoading = null;
let styleLoaded = false;

let loadKatex = () => {
  katexLoading ??= import("./katex-loader.js").then((module) => module.default);
  katexLoading.catch(() => {
    katexLoading = null;
  });
  return katexLoading;
};

// The style sheet is the page's, whoever typesets: the first formulas
// attach it.
function loadStyle() {
  styleLoading ??= import("katex/dist/katex.min.css").then(() => {
    styleLoaded = true;
  });
  styleLoading.catch(() => {
    styleLoading = null;
  });
  return styleLoading;
}

// Tests replace the loader to exercise the failure path. It is how the page
// gets KaTeX when it typesets by itself; the worker loads its own.
export function setKatexLoader(loader) {
  loadKatex = loader;
  katexLoading = null;
}

// One worker for the page, started on first use and again after it was
// stopped. Formulas go to it in order, a few ahead of its answers; the one
// it is working on has FORMULA_BUDGET from the answer before it (or from
// when it was sent), after which the worker is stopped and the formulas
// after it go to a new one. Marks on the performance timeline
// (nolu-math-worker, nolu-math-over-budget, nolu-math-in-page) tell tests
// and anyone looking at a trace which way the formulas went.
class MathWorker {
  constructor(create) {
    this.create = create;
    this.worker = null;
    this.ready = false;
    // Set once a worker could not start: the page typesets by itself from then on.
    this.unusable = false;
    this.waiting = [];
    this.sent = new Map();
    this.nextId = 1;
    this.timer = null;
  }

  // Resolves with the worker's answer ({ markup } or { error }), with
  // { skipped: true } for a formula no longer wanted when its turn came, or
  // with { inPage: true } when workers cannot run here.
  typeset(source, displayMode, wanted) {
    if (this.unusable) return Promise.resolve({ inPage: true });
    return new Promise((resolve) => {
      this.waiting.push({ source, displayMode, wanted, resolve });
      this.pump();
    });
  }

  pump() {
    if (!this.worker) {
      if (this.waiting.length) this.start();
      return;
    }
    while (this.ready && this.sent.size < IN_FLIGHT && this.waiting.length) {
      const job = this.waiting.shift();
      if (!job.wanted()) {
        job.resolve({ skipped: true });
        continue;
      }
      const id = this.nextId++;
      this.sent.set(id, job);
      this.worker.postMessage({ id, source: job.source, displayMode: job.displayMode });
      if (this.sent.size === 1) this.startClock();
    }
  }

  start() {
    let worker;
    try {
      worker = this.create();
    } catch (error) {
      this.giveUp(error);
      return;
    }
    this.worker = worker;
    this.ready = false;
    worker.onmessage = ({ data }) => {
      if (this.worker === worker) this.answer(data);
    };
    worker.onerror = (event) => {
      event?.preventDefault?.();
      if (this.worker !== worker) return;
      if (this.ready) this.overBudget();
      else this.giveUp(event?.message || "the math worker failed to start");
    };
    this.arm(STARTUP_LIMIT, () => this.giveUp("the math worker did not start in time"));
  }

  answer(data) {
    if ("ready" in data) {
      if (data.ready) {
        this.ready = true;
        clearTimeout(this.timer);
        performance.mark("nolu-math-worker");
        this.pump();
      } else {
        // KaTeX did not load: the formulas waiting keep their sources, and
        // later ones try a new worker.
        this.stop();
        for (const job of this.waiting.splice(0)) job.resolve({ error: "load" });
      }
      return;
    }
    // The worker answers in order: this is the formula it was working on.
    const job = this.sent.get(data.id);
    if (!job) return;
    this.sent.delete(data.id);
    if (this.sent.size) this.startClock();
    else clearTimeout(this.timer);
    job.resolve(data);
    this.pump();
  }

  startClock() {
    const due = performance.now() + FORMULA_BUDGET;
    this.arm(FORMULA_BUDGET, () => {
      if (performance.now() - due > LATE) this.arm(LATE, () => this.overBudget());
      else this.overBudget();
    });
  }

  // A worker that failed while typesetting counts as one that ran over: its
  // formula keeps its source, the others go to a new worker.
  overBudget() {
    const [head, ...rest] = this.sent.values();
    this.sent.clear();
    this.stop();
    performance.mark("nolu-math-over-budget");
    this.waiting.unshift(...rest);
    head?.resolve({ error: "budget" });
    this.pump();
  }

  giveUp(reason) {
    this.stop();
    this.unusable = true;
    performance.mark("nolu-math-in-page");
    console.warn("Formulas are typeset in the page, without a time budget:", reason);
    const jobs = [...this.sent.values(), ...this.waiting.splice(0)];
    this.sent.clear();
    for (const job of jobs) job.resolve({ inPage: true });
  }

  stop() {
    clearTimeout(this.timer);
    this.worker?.terminate();
    this.worker = null;
    this.ready = false;
  }

  close() {
    this.stop();
    const jobs = [...this.sent.values(), ...this.waiting.splice(0)];
    this.sent.clear();
    for (const job of jobs) job.resolve({ skipped: true });
  }

  arm(delay, then) {
    clearTimeout(this.timer);
    this.timer = setTimeout(then, delay);
  }
}

let createWorker =
  typeof Worker === "function"
    ? () => new Worker(new URL("./math-worker.js", import.meta.url), { type: "module" })
    : null;
let engine = null;

// Tests put a stand-in worker in its place, or null for the page's own path.
export function setMathWorker(factory) {
  engine?.close();
  engine = null;
  createWorker = factory;
}

function mathWorker() {
  if (!createWorker) return null;
  engine ??= new MathWorker(createWorker);
  return engine.unusable ? null : engine;
}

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

const isDisplay = (element) => element.classList.contains("math-display");
const tooLong = (source, index) => source.length > FORMULA_LIMIT || index >= FORMULA_COUNT;

function keepSource(element, source, title) {
  element.textContent = source;
  element.classList.add("math-error");
  element.title = title;
}

async function typeset(article, generation, items) {
  const current = () => passOf(article).generation === generation;
  const loadFailed = (from) => {
    for (const { element } of items.slice(from)) if (current()) element.title = LOAD_ERROR_TITLE;
  };
  const worker = mathWorker();
  let katex = null;
  try {
    const loading = worker ? null : loadKatex();
    loading?.catch(() => {});
    if (!styleLoaded) await loadStyle();
    if (loading) katex = await loading;
  } catch {
    loadFailed(0);
    return;
  }
  const ask = (element, source) =>
    worker?.typeset(source, isDisplay(element), () => current() && article.contains(element));
  // All of them go to the worker at once; it skips those whose turn comes
  // after their block or their render is gone.
  const answers = items.map(({ element, index }) => {
    if (!worker || !article.contains(element)) return null;
    const source = element.textContent;
    return tooLong(source, index) ? null : ask(element, source);
  });
  let changed = false;
  let placed = 0;
  for (let n = 0; n < items.length; n++) {
    if (!current()) return;
    const { element, index } = items[n];
    // An edit may have replaced the block since; the others go on.
    if (!article.contains(element)) continue;
    const source = element.textContent;
    let result;
    if (tooLong(source, index)) {
      result = { error: "long" };
    } else {
      const answer = answers[n] ?? ask(element, source);
      result = answer ? await answer : { inPage: true };
      if (!current()) return;
      if (result.skipped || !article.contains(element)) continue;
      if (result.inPage) {
        if (!katex) {
          try {
            katex = await loadKatex();
          } catch {
            loadFailed(n);
            break;
          }
          if (!current()) return;
          if (!article.contains(element)) continue;
        }
        result = typesetToString(katex, source, isDisplay(element));
      }
    }
    if (result.error === "load") {
      element.title = LOAD_ERROR_TITLE;
      continue;
    }
    changed = true;
    if (result.error === undefined && result.markup.length <= MARKUP_LIMIT) {
      element.innerHTML = result.markup;
      element.classList.remove("math-source");
    } else {
      const titles = { long: TOO_LONG_TITLE, parse: PARSE_ERROR_TITLE };
      keepSource(element, source, titles[result.error] ?? OVER_BUDGET_TITLE);
    }
    if (++placed % YIELD_EVERY === 0) await nextTurn();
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
