// One search of the rendered article, in slices: its text nodes are read in
// document order, matched as they come and marked once no later match can
// reach them, so a long article keeps the page answering and the count can
// grow while the search goes on. A search stops at the match limit.
import { MATCH_LIMIT, StreamMatcher, fold, spread } from "./matching.js";
import { TextWalker, markPieces, undo } from "./marks.js";
import { nextTaskFair, now } from "../markdown/slices.js";

// Work per slice: well under what a user feels as a stall, leaving room for
// the layout that new marks cause.
export const FIND_SLICE_MS = 12;
// Nodes read between looks at the clock.
const CLOCK_EVERY = 64;

export class PreviewSearch {
  // query: folded, not empty. progress(search) after each slice that made
  // groups ready; done(search) once, when the search ends on its own.
  constructor(article, query, { limit = MATCH_LIMIT, sliceMs = FIND_SLICE_MS, progress = () => {}, done = () => {} } = {}) {
    Object.assign(this, { article, query, limit, sliceMs, progress, done });
    this.walker = new TextWalker(article);
    this.matcher = new StreamMatcher(query, limit);
    this.nodes = [];
    this.starts = [];
    this.ends = [];
    this.length = 0;
    // Pieces found but not yet marked: [node index, from, to, match].
    this.pieces = [];
    this.spreadPiece = 0;
    this.spreadMatch = 0;
    // Nodes before this index are marked (or have nothing to mark).
    this.settledNodes = 0;
    // Each match's marks in document order; the first `ready` are complete.
    this.groups = [];
    this.ready = 0;
    this.records = [];
    this.finished = false;
    this.cancelled = false;
  }

  // Runs the first slice now and the rest in later tasks.
  start() {
    this.slice();
    if (!this.finished) this.continueLater();
    return this;
  }

  async continueLater() {
    while (!this.finished && !this.cancelled) {
      await nextTaskFair();
      if (this.cancelled) return;
      this.slice();
    }
  }

  slice() {
    const deadline = now() + this.sliceMs;
    let read = 0;
    let ended = false;
    while (!this.matcher.full) {
      const node = this.walker.next();
      if (!node) {
        ended = true;
        break;
      }
      const { data } = node;
      this.nodes.push(node);
      this.starts.push(this.length);
      this.length += data.length;
      this.ends.push(this.length);
      this.matcher.push(fold(data));
      if (++read % CLOCK_EVERY === 0 && now() > deadline) break;
    }
    const finishing = ended || this.matcher.full;
    const before = this.ready;
    this.mark(finishing ? Infinity : this.matcher.base);
    if (finishing) this.finished = true;
    if (this.ready > before && !finishing) this.progress(this);
    if (finishing) this.done(this);
  }

  // Marks the pieces of every node that ends at or before `safe`, where no
  // later match can begin.
  mark(safe) {
    const { matcher, starts, ends } = this;
    const length = this.query.length;
    this.spreadPiece = spread(
      matcher.matches,
      length,
      starts,
      ends,
      (piece, from, to, match) => this.pieces.push([piece, from, to, match]),
      this.spreadPiece,
      this.spreadMatch,
    );
    this.spreadMatch = matcher.matches.length;
    while (this.settledNodes < ends.length && ends[this.settledNodes] <= safe) this.settledNodes++;
    let k = 0;
    const { pieces } = this;
    while (k < pieces.length && pieces[k][0] < this.settledNodes) {
      const index = pieces[k][0];
      const own = [];
      while (k < pieces.length && pieces[k][0] === index) {
        const [, from, to, match] = pieces[k++];
        own.push([from, to, match]);
      }
      this.records.push(
        markPieces(this.nodes[index], own, (mark, match) => {
          (this.groups[match] ??= []).push(mark);
        }),
      );
    }
    if (k) this.pieces = pieces.slice(k);
    const settledEnd = this.settledNodes ? ends[this.settledNodes - 1] : 0;
    const { matches } = matcher;
    const limit = safe === Infinity ? Infinity : settledEnd;
    while (this.ready < matches.length && matches[this.ready] + length <= limit) this.ready++;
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
    this.ready = 0;
  }
}
