// Turns runs of top-level tokens into reworked blocks of DOM, one sanitiser
// call at a time. The sanitiser's set-up costs about as much as a few dozen
// small blocks, so blocks that stand on their own go through it together,
// each behind an empty <wbr> that no Markdown block can put at the top level;
// the separators share the result out again. Raw HTML that leaves something
// open is sanitised together with the blocks it reaches into, as one piece.
import { closesItself, hasRawHtml } from "./blocks.js";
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

// context: md, tokens, offsets (per token), end (the body's length),
// html(token), assetBase, icon(name), nextHeadingId(text).
export class BlockBuilder {
  constructor(context) {
    this.context = context;
    this.next = 0;
    // direct: batches of the renderer's markup alone, checked attribute by
    // attribute (see sanitizeRenderedToFragment).
    this.stats = { html: 0, sanitize: 0, rework: 0, calls: 0, direct: 0 };
  }

  get done() {
    return this.next >= this.context.tokens.length;
  }

  blockAt(k) {
    const { offsets, end, tokens } = this.context;
    const block = newBlock(offsets[k], k + 1 < tokens.length ? offsets[k + 1] : end);
    block.type = tokens[k].type;
    block.length = tokens[k].type === "footnotes" ? 0 : tokens[k].raw.length;
    return block;
  }

  // The next sanitiser call's worth of blocks, reworked; their nodes sit in
  // a fragment of the sanitiser's document until the caller places them.
  build() {
    const { md, tokens, html } = this.context;
    const started = performance.now();
    const blocks = [];
    const htmls = [];
    let characters = 0;
    let piece = false;
    let rendered = true; // no raw HTML of the author's in the batch
    while (this.next < tokens.length && blocks.length < BATCH_BLOCKS && characters < BATCH_CHARACTERS) {
      const k = this.next;
      const markup = html(tokens[k]);
      const hash = hashText(markup);
      const raw = hasRawHtml(md, tokens[k]);
      if (raw) rendered = false;
      const reachesOn = raw && !closesItself(markup);
      const alone = reachesOn || (raw && /wbr/i.test(markup));
      const kept = alone ? null : this.context.reuse?.(hash);
      if ((alone || kept) && blocks.length > 0) break;
      this.next += 1;
      if (kept) {
        this.stats.html += performance.now() - started;
        const { start, end, type, length } = this.blockAt(k);
        // A copy: the shown version keeps its own record until it is replaced.
        return [{ ...kept, start, end, type, length, reused: true, origin: kept }];
      }
      const block = this.blockAt(k);
      block.hash = hash;
      blocks.push(block);
      htmls.push(markup);
      characters += markup.length;
      if (alone) {
        piece = true;
        if (reachesOn) this.extendPiece(blocks, htmls);
        break;
      }
    }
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
      for (const markup of joined) holder.append(SEPARATOR_NODE(holder), sanitizeToFragment(markup));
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
  // each time, until the markup closes again or the document ends.
  extendPiece(blocks, htmls) {
    const { tokens, html } = this.context;
    let joined = htmls[0];
    for (let step = 1; this.next < tokens.length; step *= 2) {
      for (let i = 0; i < step && this.next < tokens.length; i++) {
        const markup = html(tokens[this.next]);
        const block = this.blockAt(this.next);
        block.hash = hashText(markup);
        blocks.push(block);
        htmls.push(markup);
        joined += markup;
        this.next += 1;
      }
      if (closesItself(joined)) return;
    }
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
