// Lexes a document and makes each top-level block's HTML away from the
// page's thread, which keeps sanitising and laying out what arrives. Lexing
// a long document is most of the script time of its render in WebKit, and
// none of it needs the DOM.
//
// Requests: { id, body, footnotePrefix }. Answers, in order: { id, items }
// (records as describeToken makes them, a batch at a time, in document
// order), then { id, done: true, unclosed, links, headings } (the headings
// as headingsFromMarkup finds them); or { id, error }. A
// newer request, or { id, stop: true }, ends work on an older one.
import { createMarkdown } from "./dialect.js";
import { PieceLexer } from "./lexing.js";
import { repairRawHtml } from "./repair.js";
import { blockRenderer, describeToken, tokenOffsets } from "./blocks.js";
import { createHeadingIds, headingsFromMarkup } from "./headings.js";

const BATCH_ITEMS = 96;
const BATCH_CHARACTERS = 48_000;
const SLICE_MS = 30;

let latest = 0;

const pause = () => new Promise((resolve) => setTimeout(resolve, 0));

async function lex(scope, { id, body, footnotePrefix }) {
  const current = () => id === latest;
  const md = createMarkdown(footnotePrefix);
  const lexer = new PieceLexer(md, body);
  // Pauses between pieces let a newer request be seen.
  let sliceStart = performance.now();
  const breathe = async () => {
    if (performance.now() - sliceStart < SLICE_MS) return true;
    await pause();
    sliceStart = performance.now();
    return current();
  };
  while (lexer.nextBlocks()) if (!(await breathe())) return;
  while (!lexer.nextInline(performance.now() + SLICE_MS)) if (!(await breathe())) return;
  const tokens = lexer.finish();
  const unclosed = repairRawHtml(md, tokens);
  const offsets = tokenOffsets(tokens, body);
  const html = blockRenderer(md, tokens.links);
  let items = [];
  let characters = 0;
  const headings = [];
  const nextHeadingId = createHeadingIds();
  const send = () => {
    for (const heading of headingsFromMarkup(items, nextHeadingId)) headings.push(heading);
    scope.postMessage({ id, items });
  };
  for (let k = 0; k < tokens.length; k++) {
    const item = describeToken(md, tokens[k], html, offsets[k], k + 1 < tokens.length ? offsets[k + 1] : body.length);
    items.push(item);
    characters += item.markup.length;
    if (items.length >= BATCH_ITEMS || characters >= BATCH_CHARACTERS) {
      send();
      items = [];
      characters = 0;
      if (!(await breathe())) return;
    }
  }
  if (items.length) send();
  scope.postMessage({ id, done: true, unclosed, links: { ...tokens.links }, headings });
}

// scope: the worker's global scope, or a stand-in for it in tests.
export function serve(scope) {
  scope.addEventListener("message", ({ data }) => {
    latest = data.id;
    if (data.stop) return;
    lex(scope, data).catch((error) => scope.postMessage({ id: data.id, error: String(error?.message ?? error) }));
  });
}

if (typeof WorkerGlobalScope === "function" && globalThis instanceof WorkerGlobalScope) serve(globalThis);
