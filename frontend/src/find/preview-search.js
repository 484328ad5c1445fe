// One search of the rendered article in pieces: its text nodes are read in
// document order and matched in slices of a few milliseconds, and the
// matches are marked a batch per frame, once no later match can reach their
// nodes. Every node marked has the browser lay its block out again, which in
// a long article costs much more than finding the match, so each frame gets
// only a few. The count can grow while the search goes on; a search stops
// at the match limit.
import { MATCH_LIMIT, StreamMatcher, fold, spread } from "./matching.js";
import { TextWalker, markPieces, undo } from "./marks.js";
import { nextTaskFair, now } from "../markdown/slices.js";

// Reading and matching per slice.
export const FIND_SLICE_MS = 12;
// Text nodes marked per frame.
export const MARKED_PER_FRAME = 500;
// Nodes read between looks at the clock.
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

export class PreviewSearch {
  // query: folded, not empty. progress(search) after each batch of marks
  // that made groups ready; done(search) once, when the search ends on its
  // own.
  constructor(
    article,
    query,
    { limit = MATCH_LIMIT, sliceMs = FIND_SLICE_MS, perFrame = MARKED_PER_FRAME, progress = () => {}, done = () => {} } = {},
  ) {
    this.article = article;
    this.query = query;
    this.limit = limit;
    this.sliceMs = sliceMs;
    this.perFrame = perFrame;
    /** @type {(search: PreviewSearch) => void} */
    this.progress = progress;
    /** @type {(search: PreviewSearch) => void} */
    this.done = done;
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
    // Nodes before this index can get no more pieces.
    this.settledNodes = 0;
    this.released = 0;
    // Each match's marks in document order; the first `ready` are complete.
    this.groups = [];
    this.ready = 0;
    this.records = [];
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

  // Reads and matches text nodes until the slice's time is up.
  scan() {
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
    if (ended || this.matcher.full) this.scanned = true;
    this.collect(this.scanned ? Infinity : this.matcher.base);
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
      const own = [];
      while (k < pieces.length && pieces[k][0] === index) {
        const [, from, to, match] = pieces[k++];
        own.push([from, to, match]);
      }
      marked++;
      this.records.push(
        markPieces(this.nodes[index], own, (mark, match) => {
          (this.groups[match] ??= []).push(mark);
        }),
      );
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
