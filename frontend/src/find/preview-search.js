// One search of the rendered document in pieces: the text of its blocks'
// top-level nodes, in the page or not, is read in document order and matched
// in slices of a few milliseconds, so the count is the whole document's.
// Only a node some match falls in has its text nodes visited; only blocks in
// the page get their matches marked, a batch per frame once no later match
// can reach their nodes (every node marked has the browser lay its block
// out again); a block that comes into the page later is marked then, and
// stepping to a match out of the page brings its block in. The count can
// grow while the search goes on; a search stops at the match limit.
import { MATCH_LIMIT, StreamMatcher, fold, spread } from "./matching.js";
import { markPieces, nodeText, nodeTexts, undo } from "./marks.js";
import { nextTaskFair, now } from "../markdown/slices.js";

// Reading and matching per slice.
export const FIND_SLICE_MS = 12;
// Text nodes marked per frame.
export const MARKED_PER_FRAME = 500;
// Top-level nodes read between looks at the clock.
const CLOCK_EVERY = 64;
// Where no frame comes (a hidden window), marking goes on after this.
const FRAME_FALLBACK_MS = 100;

function nextFrame() {
  if (typeof requestAnimationFrame !== "function") return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    let settled = false;
    const go = () => {
      if (settled) return;
      settled = true;
      resolve();
    };
    requestAnimationFrame(go);
    setTimeout(go, FRAME_FALLBACK_MS);
  });
}

/**
 * @typedef {object} SearchSource the document as a search reads it
 * @property {Array<{ index: number, nodes: Node[] }>} roots its blocks' nodes, in order
 * @property {(index: number) => boolean} inPage whether a block is in the page
 * @property {(index: number) => void} show brings a block into the page
 * @property {() => number} atView the block at the view's top (-1: before every block)
 */

export class PreviewSearch {
  // query: folded, not empty. progress(search) after each batch of marks
  // that made matches ready; done(search) once, when the search ends on its
  // own.
  /** @param {SearchSource} source @param {string} query */
  constructor(
    source,
    query,
    { limit = MATCH_LIMIT, sliceMs = FIND_SLICE_MS, perFrame = MARKED_PER_FRAME, progress = () => {}, done = () => {} } = {},
  ) {
    this.source = source;
    this.query = query;
    this.limit = limit;
    this.sliceMs = sliceMs;
    this.perFrame = perFrame;
    /** @type {(search: PreviewSearch) => void} */
    this.progress = progress;
    /** @type {(search: PreviewSearch) => void} */
    this.done = done;
    this.matcher = new StreamMatcher(query, limit);
    // Where the reading is: block `root`, its top-level node `at`.
    this.root = 0;
    this.at = 0;
    // Each top-level node read: its block's place in roots, its own place
    // in the block, and where its text starts and ends in the whole text.
    this.unitRoots = [];
    this.unitNodes = [];
    this.unitStarts = [];
    this.unitEnds = [];
    // The first top-level node whose text nodes have not been visited, and
    // the first match not yet given its nodes.
    this.expanded = 0;
    this.expandedMatch = 0;
    // The text nodes of top-level nodes that matches fall in, in order.
    this.nodes = [];
    // The block of each node read.
    this.nodeRoots = [];
    this.starts = [];
    this.ends = [];
    this.length = 0;
    // Pieces found but not yet marked: [node index, from, to, match].
    this.pieces = [];
    this.spreadPiece = 0;
    this.spreadMatch = 0;
    // Nodes before this index can get no more pieces.
    this.settledNodes = 0;
    this.released = 0;
    // Each match's marks in document order, for matches marked so far; the
    // first `ready` matches are complete.
    this.groups = [];
    this.ready = 0;
    this.records = [];
    // Pieces of blocks out of the page, marked when the block comes in: per
    // block, [node, pieces] for each node.
    /** @type {Map<number, Array<[Text, Array<[number, number, number]>]>>} */
    this.deferred = new Map();
    // The blocks each match lies in.
    /** @type {number[][]} */
    this.matchRoots = [];
    this.scanned = false;
    this.marking = false;
    this.finished = false;
    this.cancelled = false;
  }

  // Reads the first slice and marks the first batch now (a short article
  // is done then); the rest follows in later tasks and frames.
  start() {
    this.scan();
    if (this.pieces.length) this.markBatch(this.perFrame);
    if (this.scanned && !this.pieces.length) this.finish();
    else {
      this.scanLater();
      this.markLater();
    }
    return this;
  }

  async scanLater() {
    while (!this.scanned && !this.cancelled) {
      await nextTaskFair();
      if (this.cancelled) return;
      this.scan();
      if (this.pieces.length) this.markLater();
    }
    if (this.cancelled) return;
    if (this.pieces.length) this.markLater();
    else this.finish();
  }

  async markLater() {
    if (this.marking) return;
    this.marking = true;
    try {
      while (!this.cancelled && !this.finished) {
        await nextFrame();
        if (this.cancelled) return;
        const unsettled = this.pieces.length && this.pieces[0][0] >= this.settledNodes;
        if (this.pieces.length && !unsettled) this.markBatch(this.perFrame);
        if (this.scanned && !this.pieces.length) this.finish();
        else if (!this.pieces.length || unsettled) return;
      }
    } finally {
      this.marking = false;
    }
  }

  finish() {
    if (this.finished) return;
    this.finished = true;
    this.done(this);
  }

  // Reads and matches top-level nodes until the slice's time is up.
  scan() {
    const deadline = now() + this.sliceMs;
    const { roots } = this.source;
    let read = 0;
    let ended = false;
    while (!this.matcher.full) {
      const root = roots[this.root];
      if (!root) {
        ended = true;
        break;
      }
      const node = root.nodes[this.at];
      if (!node) {
        this.root++;
        this.at = 0;
        continue;
      }
      const text = nodeText(node);
      this.unitRoots.push(this.root);
      this.unitNodes.push(this.at++);
      this.unitStarts.push(this.length);
      this.length += text.length;
      this.unitEnds.push(this.length);
      if (this.matcher.push(fold(text))) this.expand();
      if (++read % CLOCK_EVERY === 0 && now() > deadline) break;
    }
    if (ended || this.matcher.full) this.scanned = true;
    this.collect(this.scanned ? Infinity : this.matcher.base);
  }

  // Visits the text nodes of the top-level nodes that new matches fall in.
  expand() {
    const { matches } = this.matcher;
    const length = this.query.length;
    const { unitStarts, unitEnds } = this;
    for (; this.expandedMatch < matches.length; this.expandedMatch++) {
      const start = matches[this.expandedMatch];
      const end = start + length;
      while (this.expanded < unitStarts.length && unitEnds[this.expanded] <= start) this.expanded++;
      for (; this.expanded < unitStarts.length && unitStarts[this.expanded] < end; this.expanded++) {
        if (unitEnds[this.expanded] > end) {
          // The next match may fall in this node too: visit it now, and not again.
          this.visit(this.expanded++);
          break;
        }
        this.visit(this.expanded);
      }
    }
  }

  // Puts the text nodes of top-level node u among the nodes marks go in.
  /** @param {number} u */
  visit(u) {
    const root = this.source.roots[this.unitRoots[u]];
    let at = this.unitStarts[u];
    for (const node of nodeTexts(root.nodes[this.unitNodes[u]])) {
      this.nodes.push(node);
      this.nodeRoots.push(root.index);
      this.starts.push(at);
      at += node.data.length;
      this.ends.push(at);
    }
  }

  // Turns new matches into pieces of nodes; nodes that end at or before
  // `safe`, where no later match can begin, are settled.
  collect(safe) {
    const { matcher, starts, ends } = this;
    this.spreadPiece = spread(
      matcher.matches,
      this.query.length,
      starts,
      ends,
      (piece, from, to, match) => this.pieces.push([piece, from, to, match]),
      this.spreadPiece,
      this.spreadMatch,
    );
    this.spreadMatch = matcher.matches.length;
    while (this.settledNodes < ends.length && ends[this.settledNodes] <= safe) this.settledNodes++;
    this.release();
  }

  // Lets go of nodes that can get no marks any more, so a long article's
  // nodes are not all held until the search ends.
  release() {
    const keep = Math.min(this.settledNodes, this.pieces.length ? this.pieces[0][0] : this.settledNodes);
    for (; this.released < keep; this.released++) this.nodes[this.released] = null;
  }

  // Marks the pieces of up to `count` settled nodes.
  markBatch(count) {
    const { pieces } = this;
    let k = 0;
    let marked = 0;
    while (k < pieces.length && pieces[k][0] < this.settledNodes && marked < count) {
      const index = pieces[k][0];
      /** @type {Array<[number, number, number]>} */
      const own = [];
      while (k < pieces.length && pieces[k][0] === index) {
        const [, from, to, match] = pieces[k++];
        own.push([from, to, match]);
      }
      const root = this.nodeRoots[index];
      for (const [, , match] of own) {
        const roots = (this.matchRoots[match] ??= []);
        if (roots.at(-1) !== root) roots.push(root);
      }
      if (!this.source.inPage(root)) {
        const waiting = this.deferred.get(root);
        if (waiting) waiting.push([this.nodes[index], own]);
        else this.deferred.set(root, [[this.nodes[index], own]]);
        continue;
      }
      marked++;
      this.mark(this.nodes[index], own);
    }
    if (!k) return;
    this.pieces = k === pieces.length ? [] : pieces.slice(k);
    this.release();
    // A match is complete once no piece of it waits.
    const waiting = this.pieces.length ? this.pieces[0][3] : this.matcher.matches.length;
    const before = this.ready;
    this.ready = waiting;
    if (this.ready > before && !(this.scanned && !this.pieces.length)) this.progress(this);
  }

  /** @param {Text} node @param {Array<[number, number, number]>} pieces */
  mark(node, pieces) {
    this.records.push(
      markPieces(node, pieces, (mark, match) => {
        (this.groups[match] ??= []).push(mark);
      }),
    );
  }

  // Marks the matches of blocks from..to-1, which came into the page.
  /** @param {number} from @param {number} to */
  markBlocks(from, to) {
    for (const root of [...this.deferred.keys()]) {
      if (root < from || root >= to) continue;
      for (const [node, pieces] of this.deferred.get(root)) this.mark(node, pieces);
      this.deferred.delete(root);
    }
  }

  // The marks of match m, its blocks brought into the page and marked first.
  /** @param {number} m */
  group(m) {
    const roots = this.matchRoots[m] ?? [];
    for (const root of roots) {
      if (!this.source.inPage(root)) this.source.show(root);
      if (this.deferred.has(root)) this.markBlocks(root, root + 1);
    }
    const group = this.groups[m] ?? [];
    // A match across blocks marked one block at a time: document order.
    if (roots.length > 1) group.sort((a, b) => (a.compareDocumentPosition(b) & 4 ? -1 : 1));
    return group;
  }

  // Where stepping begins, from the view rather than from the start: the
  // first match that reaches the block at the view's top or below it
  // (backwards: the last that begins above it), wrapping round when there is
  // none. -1 while the matches ready so far cannot tell. Matches are in
  // document order, so only their blocks are compared, none is measured.
  /** @param {number} direction @param {number} [from] */
  startMatch(direction, from = this.source.atView()) {
    const complete = this.finished;
    const { ready, matchRoots } = this;
    if (direction > 0) {
      for (let m = 0; m < ready; m++) if (matchRoots[m].at(-1) >= from) return m;
      // The match limit ended the search above the view: the last match
      // counted is the nearest, where the first would throw the reader back
      // to the start.
      if (complete && ready && this.matcher.full) return ready - 1;
      return complete && ready ? 0 : -1;
    }
    let before = -1;
    for (let m = 0; m < ready && matchRoots[m][0] < from; m++) before = m;
    const beyond = before + 1 < ready;
    if (before >= 0 && (beyond || complete)) return before;
    return complete && ready ? ready - 1 : -1;
  }

  // Stops the search; what it marked stays until undone.
  cancel() {
    this.cancelled = true;
  }

  // Takes every mark of this search out again.
  undo() {
    this.cancel();
    for (const record of this.records) undo(record);
    this.records = [];
    this.groups = [];
    this.deferred.clear();
    this.ready = 0;
  }
}
