// Formulas typeset by a worker within a time budget and a size limit, with
// a stand-in worker whose inside is the worker module's own message handling
// and whose speed the tests decide. Time is the test's fake clock.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "../../../src/markdown/render.js";
import {
  FORMULA_BUDGET,
  LOAD_ERROR_TITLE,
  OVER_BUDGET_TITLE,
  PARSE_ERROR_TITLE,
  TOO_LONG_TITLE,
  beginMath,
  mathDone,
  setKatexLoader,
  setMathWorker,
  typesetMath,
} from "../../../src/highlight/math.js";
import { MARKUP_LIMIT, serve, typesetToString } from "../../../src/highlight/math-worker.js";

let katex;
beforeAll(async () => {
  katex = (await import("../../../src/highlight/katex-loader.js")).default;
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  setKatexLoader(() => Promise.resolve(katex));
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  setMathWorker(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

const forever = new Promise(() => {});

// Workers made by the factory, each handling its requests one after another
// as a real one does. start: "serve" (the worker module answers), "throw"
// (the page cannot make one), "fail" (its script fails to load), "no katex"
// (KaTeX fails to load inside it), "silent" (it never gets going) or
// "later" (the worker module starts when the test calls begin()).
// hold: sources it works on for ever; delays: sources it takes that many
// milliseconds for; answers: sources it answers with that message.
function standIns({ start = "serve", hold = [], delays = {}, answers = {} } = {}) {
  const made = [];
  const factory = () => {
    if (start === "throw") throw new Error("refused by the content policy");
    const listeners = [];
    let queue = Promise.resolve();
    const worker = {
      sources: [],
      terminated: false,
      postMessage(request) {
        worker.sources.push(request.source);
        queue = queue.then(async () => {
          if (hold.includes(request.source)) await forever;
          if (delays[request.source]) await new Promise((resolve) => setTimeout(resolve, delays[request.source]));
          if (request.source in answers) toPage({ id: request.id, ...answers[request.source] });
          else for (const listener of listeners) listener({ data: structuredClone(request) });
        });
      },
      terminate() {
        worker.terminated = true;
      },
    };
    const toPage = (data) => {
      if (!worker.terminated) worker.onmessage?.({ data: structuredClone(data) });
    };
    const scope = {
      postMessage: (data) => queueMicrotask(() => toPage(data)),
      addEventListener: (type, listener) => type === "message" && listeners.push(listener),
    };
    worker.begin = () => serve(scope);
    made.push(worker);
    if (start === "serve") serve(scope);
    if (start === "fail") queueMicrotask(() => worker.onerror?.({ message: "script failed" }));
    if (start === "no katex") queueMicrotask(() => toPage({ ready: false }));
    return worker;
  };
  setMathWorker(factory);
  return made;
}

// Moves the fake clock on, with real turns of the event loop between
// steps for the modules that load, until the promise has settled or the
// condition holds.
async function until(awaited) {
  let settled = false;
  const settle = () => {
    settled = true;
  };
  if (typeof awaited !== "function") awaited.then(settle, settle);
  const done = typeof awaited === "function" ? awaited : () => settled;
  while (!done()) {
    await vi.advanceTimersByTimeAsync(100);
    await new Promise((resolve) => setImmediate(resolve));
  }
  return awaited;
}

async function mounted(text) {
  const article = document.createElement("article");
  document.body.append(article);
  let events = 0;
  article.addEventListener("highlighted", () => events++);
  await until(render(text, article, "").done);
  await until(mathDone(article));
  return { article, formulas: [...article.querySelectorAll("p > span")], events: () => events };
}

const typeset = (element) => element.querySelector(".katex") !== null && !element.classList.contains("math-source");

function keptSource(element, source, title) {
  expect(element.textContent).toBe(source);
  expect(element.classList.contains("math-error")).toBe(true);
  expect(element.title).toBe(title);
  expect(element.querySelector(".katex")).toBeNull();
}

describe("the time budget", () => {
  it("stops the worker on a formula past the budget; the ones after it go to a new worker", async () => {
    const made = standIns({ hold: ["\\bomb"] });
    const { formulas, events } = await mounted("$a$ $\\bomb$ $b$ $c$");
    expect(typeset(formulas[0])).toBe(true);
    keptSource(formulas[1], "\\bomb", OVER_BUDGET_TITLE);
    expect(typeset(formulas[2])).toBe(true);
    expect(typeset(formulas[3])).toBe(true);
    expect(made.length).toBe(2);
    expect(made[0].terminated).toBe(true);
    expect(made[1].terminated).toBe(false);
    expect(made[1].sources).toEqual(["b", "c"]);
    expect(events()).toBe(1);
  });

  // Delays in budgets: each formula has a budget of its own, from the
  // answer before it, however many went to the worker together.
  it.each([
    ["three formulas each within it", [0.6, 0.6, 0.6], [true, true, true]],
    ["one just past it between quick ones", [0.1, 1.05, 0.1], [true, false, true]],
    ["one just within it after a slow one", [0.9, 0.95, 0.1], [true, true, true]],
    ["two past it in a row", [1.5, 1.5, 0.1], [false, false, true]],
  ])("%s", async (_, budgets, expected) => {
    const sources = ["x_1", "x_2", "x_3"];
    const delays = Object.fromEntries(sources.map((source, i) => [source, budgets[i] * FORMULA_BUDGET]));
    standIns({ delays });
    const { formulas } = await mounted(sources.map((source) => `$${source}$`).join(" "));
    expect(formulas.map(typeset)).toEqual(expected);
    formulas.forEach((element, i) => {
      if (!expected[i]) keptSource(element, sources[i], OVER_BUDGET_TITLE);
    });
  });

  it("a worker that fails while typesetting leaves that formula its source", async () => {
    const made = standIns({ hold: ["\\crash"] });
    const article = document.createElement("article");
    document.body.append(article);
    const done = render("$\\crash$ $y$", article, "").done;
    await until(() => made[0]?.sources.includes("\\crash"));
    made[0].onerror({ message: "out of memory" });
    await until(done);
    await until(mathDone(article));
    const [crashed, after] = article.querySelectorAll("p > span");
    keptSource(crashed, "\\crash", OVER_BUDGET_TITLE);
    expect(typeset(after)).toBe(true);
    expect(made.length).toBe(2);
  });
});

describe("the size limit", () => {
  const markup = (length) => `<span class="katex">${"x".repeat(length - 27)}</span>`;

  it.each([
    ["at the limit is put in place", MARKUP_LIMIT, true],
    ["past the limit keeps its source", MARKUP_LIMIT + 1, false],
  ])("markup from the worker %s", async (_, length, placed) => {
    expect(markup(length).length).toBe(length);
    standIns({ answers: { "\\big": { markup: markup(length) } } });
    const { formulas } = await mounted("$\\big$ $z$");
    if (placed) expect(formulas[0].innerHTML.length).toBe(length);
    else keptSource(formulas[0], "\\big", OVER_BUDGET_TITLE);
    expect(typeset(formulas[1])).toBe(true);
  });

  it.each([
    ["markup at the limit", () => "x".repeat(MARKUP_LIMIT), { markup: "x".repeat(MARKUP_LIMIT) }],
    ["markup past the limit", () => "x".repeat(MARKUP_LIMIT + 1), { error: "budget" }],
    ["a string too long to build", () => {
      throw new RangeError("Invalid string length");
    }, { error: "budget" }],
    ["a parse error", () => katex.renderToString("\\frac{1"), { error: "parse" }],
  ])("the worker's typesetting turns %s into its answer", (_, renderToString, expected) => {
    expect(typesetToString({ renderToString }, "x", false)).toEqual(expected);
  });

  it("macros that expand past the limit within their expansion count are refused", () => {
    const source = `\\def\\a#1{${"#1".repeat(20)}}\\a{\\a{\\sqrt{\\frac{x}{y}}}}`;
    expect(source.length).toBeLessThan(100);
    expect(typesetToString(katex, source, true)).toEqual({ error: "budget" });
  });

  it("applies where the page typesets by itself", async () => {
    setMathWorker(null);
    setKatexLoader(() =>
      Promise.resolve({
        renderToString: (source, options) =>
          source === "\\big" ? "x".repeat(MARKUP_LIMIT + 1) : katex.renderToString(source, options),
      }),
    );
    const { formulas } = await mounted("$\\big$ $z$");
    keptSource(formulas[0], "\\big", OVER_BUDGET_TITLE);
    expect(typeset(formulas[1])).toBe(true);
  });
});

describe("the worker's answers", () => {
  it("typesets display and inline formulas; definitions stay in their formula; errors keep the source", async () => {
    const made = standIns();
    const { article, formulas } = await mounted("$\\def\\x{1}\\x$ $\\x$ $\\frac{1$\n\n$$\n\\sum_i x_i\n$$");
    expect(typeset(formulas[0])).toBe(true);
    keptSource(formulas[1], "\\x", PARSE_ERROR_TITLE);
    keptSource(formulas[2], "\\frac{1", PARSE_ERROR_TITLE);
    expect(article.querySelector(".math-display .katex-display")).not.toBeNull();
    expect(made.length).toBe(1);
  });

  it("formulas past the count or the length limit never reach the worker", async () => {
    const made = standIns();
    const long = "y".repeat(10_001);
    const { formulas } = await mounted(`$a$ $${long}$`);
    expect(typeset(formulas[0])).toBe(true);
    keptSource(formulas[1], long, TOO_LONG_TITLE);
    expect(made[0].sources).toEqual(["a"]);

    const article = document.createElement("article");
    article.innerHTML = '<span class="math-source">q</span><span class="math-source">r</span>';
    document.body.append(article);
    const [first, second] = article.children;
    typesetMath(article, [
      { element: first, index: 499 },
      { element: second, index: 500 },
    ]);
    await until(mathDone(article));
    expect(typeset(first)).toBe(true);
    keptSource(second, "r", TOO_LONG_TITLE);
    expect(made[0].sources).toEqual(["a", "q"]);
  });

  it.each([
    ["gone from the article", ({ target }) => target.remove(), ["kept"]],
    ["of an older render", ({ article }) => beginMath(article), []],
  ])("formulas %s by their turn are never sent", async (_, change, sent) => {
    const made = standIns({ start: "later" });
    const article = document.createElement("article");
    article.innerHTML = '<span class="math-source">target</span> <span class="math-source">kept</span>';
    document.body.append(article);
    const [target, kept] = article.children;
    typesetMath(article);
    await until(() => made.length === 1);
    change({ article, target });
    made[0].begin();
    await until(mathDone(article));
    expect(made[0].sources).toEqual(sent);
    expect(typeset(kept)).toBe(sent.includes("kept"));
    expect(target.classList.contains("math-error")).toBe(false);
  });
});

describe("when the worker cannot help", () => {
  it.each([
    ["the page cannot make a worker", "throw"],
    ["the worker's script fails", "fail"],
    ["the worker never starts", "silent"],
  ])("%s: the page typesets by itself from then on", async (_, start) => {
    const made = standIns({ start });
    const first = await mounted("$a$ $b$");
    expect(first.formulas.every(typeset)).toBe(true);
    const second = await mounted("$c$");
    expect(typeset(second.formulas[0])).toBe(true);
    expect(made.length).toBe(start === "throw" ? 0 : 1);
    expect(console.warn).toHaveBeenCalledTimes(1);
  });

  // Formulas that could not be typeset for want of KaTeX keep their source,
  // without the look of a formula error.
  const expectSourcesKept = (formulas) => {
    for (const element of formulas) {
      expect(element.title).toBe(LOAD_ERROR_TITLE);
      expect(element.classList.contains("math-source")).toBe(true);
      expect(element.classList.contains("math-error")).toBe(false);
    }
  };

  it("the page's own KaTeX failing as well keeps every source", async () => {
    standIns({ start: "fail" });
    setKatexLoader(() => Promise.reject(new Error("offline")));
    const { formulas, events } = await mounted("$a$ $b$");
    expectSourcesKept(formulas);
    expect(events()).toBe(0);
  });

  it("KaTeX failing to load in the worker keeps every source of the pass; a later pass tries a new worker", async () => {
    const made = standIns({ start: "no katex" });
    const { formulas, events } = await mounted("$a$ $b$");
    expectSourcesKept(formulas);
    expect(events()).toBe(0);
    expect(made[0].terminated).toBe(true);
    await mounted("$c$");
    expect(made.length).toBe(2);
  });
});
