// Typesets formulas away from the page's thread. A few hundred bytes of
// macros can expand into minutes of work that no expansion count catches;
// here that work only costs a worker, which the page can stop.
//
// Requests: { id, source, displayMode }. Answers: { id, markup } or
// { id, error } with error "parse", "budget" (too much output) or "load".
// Once KaTeX has loaded the worker says { ready: true }, or { ready: false }
// when it could not load it.
//
// The page imports this module too, for the same options and checks when it
// has to typeset by itself.

export const KATEX_OPTIONS = Object.freeze({
  trust: false,
  throwOnError: true,
  maxExpand: 200,
  maxSize: 20,
  strict: "ignore",
  output: "htmlAndMathml",
});

// The longest markup one formula may put into the page. Parsing, styling
// and laying out KaTeX's markup costs the page about two milliseconds per
// thousand characters, so this much already holds it for half a second.
// The densest formulas make about a hundred characters of markup per
// character of source: only formulas of a few thousand characters, or
// macros that expand, come near it.
export const MARKUP_LIMIT = 300_000;

// A new macros object each time: \def in one formula never reaches the next.
export function typesetToString(katex, source, displayMode) {
  try {
    const markup = katex.renderToString(source, { ...KATEX_OPTIONS, displayMode, macros: {} });
    return markup.length > MARKUP_LIMIT ? { error: "budget" } : { markup };
  } catch (error) {
    // A string too long to build or nesting too deep for the stack: too
    // much, not wrong.
    return { error: error instanceof RangeError ? "budget" : "parse" };
  }
}

// scope: the worker's global scope, or a stand-in for it in tests.
export function serve(scope) {
  const loading = import("./katex-loader.js").then((module) => module.default);
  loading.then(
    () => scope.postMessage({ ready: true }),
    () => scope.postMessage({ ready: false }),
  );
  scope.addEventListener("message", async ({ data }) => {
    const { id, source, displayMode } = data;
    let katex;
    try {
      katex = await loading;
    } catch {
      scope.postMessage({ id, error: "load" });
      return;
    }
    scope.postMessage({ id, ...typesetToString(katex, source, displayMode) });
  });
}

if (typeof WorkerGlobalScope === "function" && globalThis instanceof WorkerGlobalScope) serve(globalThis);
