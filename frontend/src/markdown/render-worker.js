// Lexes a document and makes each top-level block's HTML away from the
// page's thread, which keeps sanitising and laying out what arrives. Lexing
// a long document is most of the script time of its render in WebKit, and
// none of it needs the DOM. Records go out as soon as the blocks are lexed
// and each one's inline content is, so that the page builds while the rest
// is lexed.
//
// Requests: { id, body, footnotePrefix }. Answers, in order: { id, items }
// (records as describeToken makes them, a batch at a time, in document
// order), then { id, done: true, unclosed, links, headings } (the headings
// as headingsFromMarkup finds them); or { id, error }. A
// newer request, or { id, stop: true }, ends work on an older one.
import { createMarkdown } from "./dialect.js";
import { PieceLexer } from "./lexing.js";
import { RawHtmlRepair } from "./repair.js";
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

  // Every reference definition and footnote is known now: each top-level
  // token's inline content is final once lexed, and its record goes out
  // while later ones are still being lexed. Rendering has its own instance:
  // the footnote extension's renderer resets the count of references that
  // lexing keeps.
  const tokens = lexer.tokens;
  const count = tokens.length;
  const owners = lexer.queueOwners();
  const html = blockRenderer(createMarkdown(footnotePrefix), tokens.links);
  const repair = new RawHtmlRepair(md);
  let offsets = tokenOffsets(tokens, body);
  let items = [];
  let characters = 0;
  const headings = [];
  const nextHeadingId = createHeadingIds();
  const send = () => {
    for (const heading of headingsFromMarkup(items, nextHeadingId)) headings.push(heading);
    scope.postMessage({ id, items });
    items = [];
    characters = 0;
  };
  let described = 0;
  // False once a newer request came.
  const describeBefore = async (end) => {
    for (; described < end; described++) {
      const k = described;
      const item = describeToken(md, tokens[k], html, offsets[k], k + 1 < tokens.length ? offsets[k + 1] : body.length);
      items.push(item);
      characters += item.markup.length;
      if (items.length >= BATCH_ITEMS || characters >= BATCH_CHARACTERS) {
        send();
        if (!(await breathe())) return false;
      }
    }
    return true;
  };
  if (!owners) while (!lexer.nextInline(performance.now() + SLICE_MS)) if (!(await breathe())) return;
  for (let k = 0; k < count; k++) {
    if (owners) lexer.inlineBefore(k + 1, owners);
    repair.visit(tokens[k]);
    // The last token's end moves should the footnote list come after it; a
    // folding block still open may lose its tag at the end.
    if (!(await describeBefore(Math.min(repair.firstOpen, count - 1)))) return;
    if ((k & 15) === 0 && !(await breathe())) return;
  }
  lexer.finish();
  // The footnote list, once moved to the end.
  for (let k = count; k < tokens.length; k++) repair.visit(tokens[k]);
  const unclosed = repair.finish();
  offsets = tokenOffsets(tokens, body);
  if (!(await describeBefore(tokens.length))) return;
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
