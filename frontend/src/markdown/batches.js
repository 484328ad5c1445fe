// Turns runs of top-level tokens into reworked blocks of DOM, one sanitiser
// call at a time. The sanitiser's set-up costs about as much as a few dozen
// small blocks, so blocks that stand on their own go through it together,
// each behind an empty <wbr> that no Markdown block can put at the top level;
// the separators share the result out again. Raw HTML that leaves something
// open is sanitised together with the blocks it reaches into, as one piece.
import { closesItself, describeToken, hasRawHtml } from "./blocks.js";
import { sanitizeRenderedToFragment, sanitizeToFragment } from "./sanitize.js";
import { newBlock, reworkBatch } from "./rework.js";
import { countWords, textEdges } from "./words.js";

const BATCH_BLOCKS = 32;
const BATCH_CHARACTERS = 16_384;
const SEPARATOR = "<wbr>";
const SEPARATOR_NODE = (parent) => parent.ownerDocument.createElement("wbr");

// A 53-bit hash of a block's HTML: two renders that give a block the same
// HTML may keep the same DOM.
export function hashText(text) {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0) + text.length * 9007199254740881;
}

const isSeparator = (node) => node.nodeName === "WBR" && !node.hasAttributes();

// Which block each top-level node of a batch belongs to: the separator
// before it tells. A node that the rework puts at the top level in place of
// another (a table's scroll box, an image's placeholder) belongs to the
// block of the nodes before it.
function topLevelOwners(fragment, blocks) {
  if (blocks.length === 1) return () => blocks[0];
  const owners = new Map();
  let index = -1;
  for (let node = fragment.firstChild; node; node = node.nextSibling) {
    if (isSeparator(node)) index += 1;
    if (index < 0 || index >= blocks.length) return null;
    owners.set(node, blocks[index]);
  }
  if (index !== blocks.length - 1) return null;
  return (node) => {
    for (let at = node; at; at = at.previousSibling) {
      const block = owners.get(at);
      if (block) return block;
    }
    return blocks[0];
  };
}

function shareOut(fragment, blocks) {
  if (blocks.length === 1) {
    // Only the first separator is the batch's own; the author may have
    // written more.
    if (fragment.firstChild && isSeparator(fragment.firstChild)) fragment.firstChild.remove();
    blocks[0].nodes.push(...fragment.childNodes);
    return;
  }
  let index = -1;
  for (let node = fragment.firstChild; node; ) {
    const next = node.nextSibling;
    if (isSeparator(node)) {
      index += 1;
      node.remove();
    } else {
      blocks[index].nodes.push(node);
    }
    node = next;
  }
}

function countBlock(block) {
  let text = "";
  for (const node of block.nodes) text += node.textContent;
  block.words = countWords(text);
  const { head, tail } = textEdges(text);
  block.head = head;
  block.tail = tail;
}

export function tokenSource(md, tokens, offsets, end, html) {
  let cached = -1;
  let item = null;
  return {
    complete: true,
    get count() {
      return tokens.length;
    },
    item(k) {
      if (k !== cached) {
        item = describeToken(md, tokens[k], html, offsets[k], k + 1 < tokens.length ? offsets[k + 1] : end);
        cached = k;
      }
      return item;
    },
  };
}

// Items sent by the render worker, as they arrive.
export class ArrivingSource {
  constructor() {
    this.items = [];
    this.complete = false;
  }

  get count() {
    return this.items.length;
  }

  item(k) {
    return this.items[k];
  }

  add(items) {
    for (const item of items) this.items.push(item);
  }
}

function blockFor(item, hash = hashText(item.markup)) {
  const block = newBlock(item.start, item.end);
  block.type = item.type;
  block.length = item.length;
  block.hash = hash;
  return block;
}

// context: source (see tokenSource), assetBase, remoteImages, icon(name), codeWrapped(),
// nextHeadingId(text), reuse(hash) (a block of the shown version with the
// same HTML, or null).
export class BlockBuilder {
  constructor(context) {
    this.context = context;
    this.next = 0;
    // direct: batches of the renderer's markup alone, checked attribute by
    // attribute (see sanitizeRenderedToFragment).
    this.stats = { html: 0, sanitize: 0, rework: 0, calls: 0, direct: 0 };
  }

  get done() {
    const { source } = this.context;
    return source.complete && this.next >= source.count;
  }

  // Every block is built: the records (the whole document's HTML) go.
  release() {
    this.context.source = null;
  }

  // The next sanitiser call's worth of blocks, reworked; their nodes sit in
  // a fragment of the sanitiser's document until the caller places them.
  // Null while the blocks it needs have not arrived yet.
  build() {
    const { source } = this.context;
    const started = performance.now();
    const blocks = [];
    const htmls = [];
    let characters = 0;
    let piece = false;
    let rendered = true; // no raw HTML of the author's in the batch
    const from = this.next;
    while (this.next < source.count && blocks.length < BATCH_BLOCKS && characters < BATCH_CHARACTERS) {
      const item = source.item(this.next);
      const reachesOn = item.raw && !closesItself(item.markup);
      const alone = reachesOn || (item.raw && /wbr/i.test(item.markup));
      const hash = hashText(item.markup);
      const kept = alone ? null : this.context.reuse?.(hash);
      if ((alone || kept) && blocks.length > 0) break;
      this.next += 1;
      if (kept) {
        this.stats.html += performance.now() - started;
        const { start, end, type, length } = item;
        // A copy: the shown version keeps its own record until it is replaced.
        return [{ ...kept, start, end, type, length, reused: true, origin: kept }];
      }
      if (item.raw) rendered = false;
      const block = blockFor(item, hash);
      blocks.push(block);
      htmls.push(item.markup);
      characters += item.markup.length;
      if (alone) {
        piece = true;
        if (reachesOn && !this.extendPiece(blocks, htmls)) {
          this.next = from;
          return null;
        }
        break;
      }
    }
    if (blocks.length === 0) return source.complete ? [] : null;
    const madeHtml = performance.now();
    this.stats.html += madeHtml - started;
    const joined = piece ? [htmls.join("")] : htmls;
    if (piece) this.joinPiece(blocks, htmls);
    const markup = SEPARATOR + joined.join(SEPARATOR);
    let fragment = rendered ? sanitizeRenderedToFragment(markup) : null;
    if (fragment) this.stats.direct += 1;
    else fragment = sanitizeToFragment(markup);
    let owners = topLevelOwners(fragment, blocks);
    if (!owners) {
      // Not expected: markup that moved a separator. One call per block
      // needs no separators.
      const holder = fragment.ownerDocument.createDocumentFragment();
      for (const part of joined) holder.append(SEPARATOR_NODE(holder), sanitizeToFragment(part));
      fragment = holder;
      owners = topLevelOwners(fragment, blocks);
    }
    const sanitized = performance.now();
    this.stats.sanitize += sanitized - madeHtml;
    this.stats.calls += 1;
    reworkBatch(fragment, blocks, owners, this.context);
    shareOut(fragment, blocks);
    for (const block of blocks) countBlock(block);
    this.stats.rework += performance.now() - sanitized;
    return blocks;
  }

  // Raw HTML left something open: take in following blocks, twice as many
  // each time, until the markup closes again or the document ends. False
  // when the blocks it needs have not arrived yet.
  extendPiece(blocks, htmls) {
    const { source } = this.context;
    let joined = htmls[0];
    for (let step = 1; this.next < source.count || !source.complete; step *= 2) {
      for (let i = 0; i < step && this.next < source.count; i++) {
        const item = source.item(this.next);
        blocks.push(blockFor(item));
        htmls.push(item.markup);
        joined += item.markup;
        this.next += 1;
      }
      if (closesItself(joined)) return true;
      if (this.next >= source.count && !source.complete) return false;
    }
    return true;
  }

  // A piece is sanitised as one; it is one block, spanning the piece's
  // whole source.
  joinPiece(blocks, htmls) {
    const first = blocks[0];
    first.end = blocks.at(-1).end;
    first.length = first.end - first.start;
    first.hash = hashText(htmls.join("\u0000"));
    first.span = blocks.length;
    blocks.length = 1;
  }
}

export { hasRawHtml };
