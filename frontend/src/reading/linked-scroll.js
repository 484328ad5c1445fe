// Linked scrolling: while the editor is shown and the switch is on, scrolling
// the editor or the reader (#reader) brings the other to the same block of
// the document. The blocks' places come from the editor's own line model on
// one side and the article's elements on the other, looked up only around
// the position asked for, so a scroll costs the same at any length. Also
// the places where editing starts and ends: the block at the top of the
// preview, and the caret's block.
import * as preferences from "../settings/preferences.js";
import { lastAtMost } from "./reading.js";
import { blockTop, showBlock } from "../markdown/render.js";

// A scroll position that far from the one the program set is the user's.
const OWN_SCROLL_PX = 2;
// Room kept above and below the caret's place in the preview while typing.
const CARET_MARGIN = 60;
// A block starting this close below the preview's top is the one at the top:
// a jump to a heading leaves it 64 px down.
const TOP_SLACK = 80;

/**
 * @typedef {object} Sides
 * @property {number} count the blocks
 * @property {(k: number) => number | null} from block k's place on the side that moved (null: it has none)
 * @property {(k: number) => number | null} to its place on the side that follows
 * @property {number} maxFrom the furthest scroll position of the side that moved
 * @property {number} maxTo the furthest of the side that follows
 */

/**
 * @typedef {object} Segment where y lies between two places both sides know
 * @property {number} start the block the segment starts at, or -1 for the top
 * @property {number} end the block it ends at, or count for the bottom
 * @property {number} share how far y is from the start to the end, 0 to 1
 * @property {number} top the following side's position for y
 */

// Where y on the side that moved lies between the block starts around it
// (or the ranges' ends), and the position on the following side for it,
// linear in between. Blocks placed past a range's end are not used: the ends
// meet.
/** @param {number} y @param {Sides} sides @returns {Segment} */
export function follow(y, { count, from, to, maxFrom, maxTo }) {
  if (maxFrom <= 0) return { start: -1, end: count, share: 0, top: 0 };
  const usable = (k) => {
    const f = from(k);
    if (f === null || f > maxFrom) return null;
    const t = to(k);
    return t === null || t > maxTo ? null : f;
  };
  // Scroll positions are whole pixels, block starts are not: a start within
  // a pixel below y is where y is.
  const start = lastAtMost(count, usable, y + 1);
  let f0 = 0;
  let t0 = 0;
  if (start >= 0) {
    f0 = usable(start);
    t0 = to(start);
  }
  let end = count;
  let f1 = maxFrom;
  let t1 = maxTo;
  for (let j = start + 1; j < count; j++) {
    const f = usable(j);
    if (f === null || f <= f0) continue;
    end = j;
    f1 = f;
    t1 = to(j);
    break;
  }
  const share = f1 > f0 ? Math.min(1, Math.max(0, (y - f0) / (f1 - f0))) : 0;
  const top = Math.min(maxTo, Math.max(0, t0 + share * Math.max(0, t1 - t0)));
  return { start, end, share, top };
}

// The last block starting at or before offset, or -1.
/** @param {Array<[number, Element, number?]>} positions @param {number} offset */
export function blockAt(positions, offset) {
  return lastAtMost(positions.length, (k) => positions[k][0], offset);
}

export class LinkedScroll {
  /**
   * @param {object} options
   * @param {import("../document/editor-pane.js").EditorPane} options.editor
   * @param {HTMLElement} options.reader
   * @param {HTMLElement} options.article
   * @param {() => Array<[number, Element, number]>} options.positions the article's (source offset,
   *   first element) pairs in document order
   * @param {() => boolean} options.editorShown
   */
  constructor({ editor, reader, article, positions, editorShown }) {
    this.editor = editor;
    this.reader = reader;
    this.article = article;
    this.positions = positions;
    this.editorShown = editorShown;
    this.flag = preferences.flag("nolu-linked-scroll");
    // The scroll position the program last gave each side, until that side
    // scrolls again.
    /** @type {{ reader: number | null }} */
    this.programSet = { reader: null };
    // Where the program asked the editor to scroll, until it is there: the
    // editor gets there in steps, correcting its estimated heights as it
    // draws, and none of those steps is the user's.
    /** @type {{ offset: number, above: number } | null} */
    this.editorTarget = null;
    // The reader's position when its last scroll was answered (or set by
    // the program): a reader elsewhere has a scroll of its own on the way.
    this.readerSeen = reader.scrollTop;
    reader.addEventListener("scroll", () => this.readerScrolled(), { passive: true });
    for (const type of ["wheel", "pointerdown", "keydown", "touchstart"]) {
      editor.host.addEventListener(type, () => (this.editorTarget = null), { passive: true });
    }
  }

  linked() {
    return this.flag;
  }

  /** @param {boolean} flag */
  setLinked(flag) {
    this.flag = flag;
    preferences.set("nolu-linked-scroll", flag);
    this.programSet = { reader: null };
    this.editorTarget = null;
  }

  active() {
    return this.flag && this.editorShown() && this.editor.source !== null;
  }

  // The top of block k's element in the reader's content: measured in the
  // page, estimated out of it, or null when it is not laid out (a closed
  // fold's).
  /** @param {Array<[number, Element, number]>} positions @param {number} k */
  readerTop(positions, k) {
    const [, element, block] = positions[k];
    if (!this.article.contains(element)) return blockTop(this.article, block);
    const rect = element.getClientRects()[0];
    if (!rect) return null;
    return rect.top - this.reader.getBoundingClientRect().top + this.reader.scrollTop;
  }

  /** @param {"reader"} side @param {number} top */
  ownScroll(side, top) {
    const set = this.programSet[side];
    if (set !== null && Math.abs(set - top) < OWN_SCROLL_PX) return true;
    this.programSet[side] = null;
    return false;
  }

  // The editor scrolled: the reader follows. A scroll that maps to where the
  // reader already is (the editor's answer to the reader's own scroll) moves
  // nothing.
  editorScrolled() {
    if (!this.active()) return;
    const source = this.editor.source;
    const scroller = source.scroller;
    const target = this.editorTarget;
    if (target) {
      if (Math.abs(source.lineTop(target.offset) + target.above - scroller.scrollTop) < OWN_SCROLL_PX) this.editorTarget = null;
      return;
    }
    // The reader moved since its last scroll was answered (the user's
    // scroll there and the editor's own, after an edit, in one frame): the
    // reader's scroll leads when its event comes, and this one is dropped.
    if (Math.abs(this.reader.scrollTop - this.readerSeen) >= OWN_SCROLL_PX) {
      this.readerSeen = this.reader.scrollTop;
      return;
    }
    const positions = this.positions();
    const { top } = follow(scroller.scrollTop, {
      count: positions.length,
      from: (k) => source.lineTop(positions[k][0]),
      to: (k) => this.readerTop(positions, k),
      maxFrom: scroller.scrollHeight - scroller.clientHeight,
      maxTo: this.reader.scrollHeight - this.reader.clientHeight,
    });
    if (Math.abs(top - this.reader.scrollTop) < OWN_SCROLL_PX) return;
    this.reader.scrollTop = top;
    this.programSet.reader = this.reader.scrollTop;
    this.readerSeen = this.reader.scrollTop;
  }

  // The reader scrolled: the editor follows. The editor places the block's
  // line itself once it has drawn it, so that its estimated heights of the
  // lines not drawn yet cannot put the wrong line at the top.
  readerScrolled() {
    this.readerSeen = this.reader.scrollTop;
    if (!this.active()) return;
    if (this.ownScroll("reader", this.reader.scrollTop)) return;
    const positions = this.positions();
    const source = this.editor.source;
    const scroller = source.scroller;
    const maxTo = scroller.scrollHeight - scroller.clientHeight;
    const lineTop = (k) => source.lineTop(positions[k][0]);
    const segment = follow(this.reader.scrollTop, {
      count: positions.length,
      from: (k) => this.readerTop(positions, k),
      to: lineTop,
      maxFrom: this.reader.scrollHeight - this.reader.clientHeight,
      maxTo,
    });
    if (Math.abs(segment.top - scroller.scrollTop) < OWN_SCROLL_PX) return;
    if (segment.start < 0 || (segment.end === positions.length && segment.share >= 1)) {
      scroller.scrollTop = segment.top;
      return;
    }
    const startTop = lineTop(segment.start);
    const endTop = segment.end < positions.length ? lineTop(segment.end) : maxTo;
    const offset = positions[segment.start][0];
    const above = segment.share * Math.max(0, endTop - startTop);
    this.editorTarget = { offset, above };
    source.scrollToLine(offset, above);
  }

  // The source offset of the block at the top of the preview: the one the
  // top line shows, or the next when that starts just below it.
  sourceAtPreviewTop() {
    const positions = this.positions();
    const k = lastAtMost(positions.length, (j) => this.readerTop(positions, j), this.reader.scrollTop + TOP_SLACK);
    return k < 0 ? 0 : positions[k][0];
  }

  // The preview shows the caret's block: at the top when editing ends; while
  // typing, the caret's place in its block (in proportion to its offset in
  // the block's source) just into view.
  /** @param {number} offset @param {"start" | "nearest"} how */
  showSource(offset, how) {
    const positions = this.positions();
    const k = blockAt(positions, offset);
    if (k < 0) return;
    const element = positions[k][1];
    if (!this.article.contains(element)) showBlock(this.article, positions[k][2]);
    if (!element.getClientRects().length) return;
    const box = element.getBoundingClientRect();
    const view = this.reader.getBoundingClientRect();
    const scrollTop = this.reader.scrollTop;
    let target;
    if (how === "start") {
      target = box.top - view.top + scrollTop;
    } else {
      const start = positions[k][0];
      const end = k + 1 < positions.length ? positions[k + 1][0] : this.editor.length();
      const share = end > start ? Math.min(1, Math.max(0, (offset - start) / (end - start))) : 1;
      const y = box.top + share * box.height;
      // A margin of a few lines keeps the caret's line clear of the edges.
      const margin = Math.min(CARET_MARGIN, view.height / 4);
      if (y - margin >= view.top && y + margin <= view.bottom) return;
      target = y < view.top + margin ? y - margin - view.top + scrollTop : y + margin - view.bottom + scrollTop;
    }
    this.reader.scrollTop = Math.max(0, target);
    this.programSet.reader = this.reader.scrollTop;
    this.readerSeen = this.reader.scrollTop;
  }
}
