// An edit to the shown document, rendered in place: only the blocks around
// the changed text are lexed and rendered again; every other block keeps
// its DOM. Lexing starts one block before the change (an edit can reach
// back into the block before it, a paragraph that now continues, say) and
// stops where it meets a block of the shown version again, unchanged and at
// the same place, from which on the rest is the same too.
//
// Changes whose effects reach further are left to a whole render: reference
// definitions and footnotes (resolved across the document), folding blocks
// (repaired across the document), front matter, and raw HTML that leaves
// something open for the blocks after it.
import { createMarkdown } from "./dialect.js";
import { PieceLexer } from "./lexing.js";
import { repairRawHtml } from "./repair.js";
import { blockRenderer, tokenOffsets } from "./blocks.js";
import { BlockBuilder, tokenSource } from "./batches.js";
import { linkDocument } from "./rework.js";
import { createHeadingIds } from "./headings.js";
import { headingsOf } from "./render-job.js";

const REACHES_FAR = /\]:|\[\^|<\/?details/i;

// The length of the common start of two texts, by halving: each comparison
// is one native string comparison.
export function commonPrefix(a, b, limit = Math.min(a.length, b.length)) {
  let low = 0;
  let high = limit;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (a.slice(low, mid) === b.slice(low, mid)) low = mid;
    else high = mid - 1;
  }
  return low;
}

export function commonSuffix(a, b, limit) {
  let low = 0;
  let high = limit;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (a.slice(a.length - mid, a.length - low) === b.slice(b.length - mid, b.length - low)) low = mid;
    else high = mid - 1;
  }
  return low;
}

// The last block with text of its own that starts at or before at.
function blockAtOrBefore(blocks, at) {
  let low = 0;
  let high = blocks.length - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (blocks[mid].start <= at) {
      found = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  while (found > 0 && blocks[found].length === 0) found--;
  return found;
}

function blockStartingAt(blocks, at, from) {
  let low = from;
  let high = blocks.length - 1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (blocks[mid].start < at) low = mid + 1;
    else high = mid - 1;
  }
  for (let k = low; k < blocks.length && blocks[k].start === at; k++) if (blocks[k].length > 0) return k;
  return -1;
}

function lexWindow(text, links) {
  const md = createMarkdown();
  const lexer = new PieceLexer(md, text);
  while (lexer.nextBlocks());
  Object.assign(lexer.tokens.links, links);
  lexer.nextInline(Infinity);
  const tokens = lexer.finish();
  repairRawHtml(md, tokens);
  return { md, tokens };
}

// state: the shown version's finished render. next: text, split and body
// (LF) of the new version, the article's window, icon, codeWrapped and
// enrich.
// Returns the render result, or null when the edit needs a whole render.
export function editInPlace(state, next) {
  const { split, body } = next;
  // Offsets in the LF form are offsets in the text only without CR.
  if (split.source !== state.split.source || split.body !== body || state.split.body !== state.body) return null;
  const old = state.body;
  const blocks = state.blocks;
  if (old === body) return { headings: state.headings, unclosed: state.unclosed, words: null, unchanged: true };
  if (!blocks.length) return null;

  const a = commonPrefix(old, body);
  const b = commonSuffix(old, body, Math.min(old.length, body.length) - a);
  const oldEnd = old.length - b;
  const newEnd = body.length - b;
  const delta = body.length - old.length;

  const i = blockAtOrBefore(blocks, a);
  const i0 = Math.max(0, i - 1);
  const start = i < 0 ? 0 : blocks[i0].start;
  let last = blockAtOrBefore(blocks, Math.max(oldEnd - 1, a));

  // Lex from start until a block of the shown version turns up unchanged.
  let window = null;
  for (let extra = 3; ; extra *= 2) {
    const through = last + extra;
    const limit = through >= blocks.length ? body.length : Math.max(newEnd, blocks[through].start + delta);
    const text = body.slice(start, limit);
    if (REACHES_FAR.test(text) || REACHES_FAR.test(old.slice(start, limit - delta))) return null;
    const { md, tokens } = lexWindow(text, state.links);
    const offsets = tokenOffsets(tokens, text);
    const real = [];
    for (let w = 0; w < tokens.length; w++) if (tokens[w].type !== "footnotes" && tokens[w].raw !== "") real.push(w);
    const trusted = limit >= body.length ? real.length : real.length - 2;
    for (let r = 0; r < trusted && !window; r++) {
      const w = real[r];
      const at = start + offsets[w];
      if (at < newEnd || at === start) continue;
      const k = blockStartingAt(blocks, at - delta, i0 + 1);
      if (k < 0) continue;
      const token = tokens[w];
      if (blocks[k].type === token.type && blocks[k].length === token.raw.length && old.startsWith(token.raw, at - delta)) {
        window = { md, tokens, offsets, until: w, k };
      }
    }
    if (window) break;
    if (limit >= body.length) {
      window = { md, tokens, offsets, until: tokens.length, k: blocks.length };
      break;
    }
    last = through;
  }

  const { md, tokens, offsets, until, k } = window;
  const replaced = blocks.slice(i0, k);
  if (replaced.some((block) => block.span > 1 || (block.type === "footnotes" && block.nodes.length))) return null;

  // The new blocks, keeping the DOM of any whose HTML is the same.
  const byHash = new Map();
  replaced.forEach((block) => {
    if (!byHash.has(block.hash)) byHash.set(block.hash, []);
    byHash.get(block.hash).push(block);
  });
  const windowTokens = [];
  const windowOffsets = [];
  for (let w = 0; w < until; w++) {
    if (tokens[w].type === "footnotes" || tokens[w].raw === "") continue;
    windowTokens.push(tokens[w]);
    windowOffsets.push(start + offsets[w]);
  }
  /** @type {any} */ (windowTokens).links = tokens.links;
  const end = k < blocks.length ? blocks[k].start + delta : body.length;
  const builder = new BlockBuilder({
    source: tokenSource(md, windowTokens, windowOffsets, end, blockRenderer(md, tokens.links)),
    assetBase: state.assetBase,
    remoteImages: state.remoteImages,
    icon: next.icon,
    codeWrapped: next.codeWrapped,
    nextHeadingId: createHeadingIds(),
    reuse: (hash) => byHash.get(hash)?.shift() ?? null,
  });
  const fresh = [];
  while (!builder.done) fresh.push(...builder.build());
  if (fresh.some((block) => block.span > 1)) return null;

  // Into the page, where the window shows them: blocks that went away leave,
  // new ones go where they were (and get their highlighting, formulas and
  // diagrams as they come into the page).
  next.window.splice(i0, k, fresh);
  for (let n = k; n < blocks.length; n++) {
    blocks[n].start += delta;
    blocks[n].end += delta;
  }
  if (i0 > 0) blocks[i0 - 1].end = fresh[0]?.start ?? blocks[i0 - 1].end;
  for (const block of fresh) {
    block.reused = false;
    block.origin = null;
  }
  const all = [...blocks.slice(0, i0), ...fresh, ...blocks.slice(k)];

  // What depends on the whole document.
  const nextHeadingId = createHeadingIds();
  for (const block of all) {
    for (const heading of block.headings) {
      heading.id = nextHeadingId(heading.text);
      if (heading.element.id !== heading.id) heading.element.id = heading.id;
    }
  }
  linkDocument(all);

  state.text = next.text;
  state.split = split;
  state.body = body;
  state.blocks = all;
  state.positions = null;
  state.headingBlocks = null;
  state.headings = headingsOf(all);
  return { headings: state.headings, unclosed: state.unclosed, words: null };
}
