// The windowed article: of a rendered document's blocks, only those near the
// view are in the page (a few view heights above and below it); the others
// wait, built, with their height kept in a gap above or below the window.
// The engine pays for styling, laying out and holding every block it has, so
// the page's cost follows the window, not the document. A block's height is
// measured while it is in the window and estimated, from the characters of
// its source, until then; the view is held still while measured heights
// replace estimated ones.

// How far the window reaches beyond the view, in view heights, and how close
// the view may come to the window's edge before it moves.
const REACH_VIEWS = 2;
const MARGIN_VIEWS = 1;
// The estimate for a block never measured: its source's characters times
// the pixels per character of the blocks of its kind measured so far (of
// all blocks before one of its kind is; this before any), and at least a
// line.
const DEFAULT_PER_CHAR = 0.5;
const MIN_BLOCK = 24;

/**
 * @typedef {object} Block a rendered block, as the render builds it
 * @property {Node[]} nodes its top-level nodes
 * @property {number} start
 * @property {number} end
 * @property {number} length its source's length
 * @property {string} [type] its kind (paragraph, code, table, …)
 * @property {Array<{ id: string, text: string, level: number, element: Element }>} headings
 * @property {number} [height] measured while it was in the window
 * @property {Array<{ element: Element }>} [ids] its elements that have ids
 */

/**
 * @typedef {object} WindowOptions
 * @property {HTMLElement} article
 * @property {HTMLElement | null} scroller the element that scrolls the article
 * @property {(blocks: Block[], from: number) => void} entered blocks from..from+length-1
 *   that came into the page (for their enrichment)
 */

export class ArticleWindow {
  /** @param {WindowOptions} options */
  constructor({ article, scroller, entered }) {
    this.article = article;
    this.scroller = scroller;
    this.entered = entered;
    const doc = article.ownerDocument;
    const gap = (side) => {
      const element = doc.createElement("div");
      element.className = "article-gap";
      element.dataset.gap = side;
      element.setAttribute("aria-hidden", "true");
      return element;
    };
    this.above = gap("above");
    this.below = gap("below");
    /** @type {Block[]} */
    this.blocks = [];
    this.first = 0;
    this.last = 0;
    // The height the part of the document not built yet is expected to take.
    this.rest = 0;
    // Whether a render of a new document is still bringing blocks.
    this.pending = false;
    this.measuredPixels = 0;
    this.measuredChars = 0;
    // The same per kind of block.
    /** @type {Map<string, { pixels: number, chars: number }>} */
    this.kinds = new Map();
    /** @type {Float64Array | null} tops[k]: where block k starts below the upper gap's top */
    this.tops = null;
    // The storage tops is a view of, grown by doubling.
    this.topsBuffer = new Float64Array(1);
    // Every block is in the page: always without a scroller to follow, and
    // while printing needs them all.
    this.all = !scroller;
    this.scheduled = 0;
    /** @type {boolean | undefined} atEndOfRender's answer for this task */
    this.endOfRender = undefined;
    this.onScroll = () => this.schedule();
    if (scroller) {
      scroller.addEventListener("scroll", this.onScroll, { passive: true });
      if (typeof ResizeObserver === "function") {
        let width = scroller.clientWidth;
        this.resizes = new ResizeObserver(() => {
          // A new width wraps every block again: what was measured at the old
          // one is only an estimate now.
          if (scroller.clientWidth !== width) {
            width = scroller.clientWidth;
            this.rewrapped();
          }
          this.schedule();
        });
        this.resizes.observe(scroller);
      }
    }
  }

  // The window stops following the view (the article is about to be
  // replaced, or goes).
  stop() {
    cancelAnimationFrame(this.scheduled);
    this.scheduled = 0;
    this.scroller?.removeEventListener("scroll", this.onScroll);
    this.resizes?.disconnect();
  }

  schedule() {
    if (this.scheduled) return;
    this.scheduled = requestAnimationFrame(() => {
      this.scheduled = 0;
      this.update();
    });
  }

  // Where the window's content starts: the upper gap's top, in the
  // scroller's content.
  base() {
    if (!this.scroller) return 0;
    return this.above.getBoundingClientRect().top - this.scroller.getBoundingClientRect().top + this.scroller.scrollTop;
  }

  /** @param {string} [type] */
  perChar(type) {
    const kind = type === undefined ? undefined : this.kinds.get(type);
    if (kind && kind.chars > 0) return kind.pixels / kind.chars;
    return this.measuredChars > 0 ? this.measuredPixels / this.measuredChars : DEFAULT_PER_CHAR;
  }

  /** @param {Block} block */
  heightOf(block) {
    return block.height ?? Math.max(block.nodes.length ? MIN_BLOCK : 0, block.length * this.perChar(block.type));
  }

  /** @param {Block} block @param {number} height */
  learn(block, height) {
    this.measuredPixels += height;
    this.measuredChars += block.length;
    const type = block.type ?? "";
    const kind = this.kinds.get(type);
    if (kind) {
      kind.pixels += height;
      kind.chars += block.length;
    } else {
      this.kinds.set(type, { pixels: height, chars: block.length });
    }
  }

  // Block tops from the heights as they are known now. Blocks appended
  // since the last layout only extend it (a render appends batch after
  // batch, and laying out every block again for each would cost the square
  // of their number); any other change sets tops to null and lays out anew.
  layout() {
    const count = this.blocks.length;
    const known = this.tops && this.tops.length <= count + 1 ? this.tops.length - 1 : 0;
    if (this.tops && known === count) return this.tops;
    let buffer = this.topsBuffer;
    if (buffer.length < count + 1) {
      const grown = new Float64Array(Math.max(count + 1, buffer.length * 2));
      grown.set(buffer.subarray(0, known + 1));
      buffer = this.topsBuffer = grown;
    }
    const rates = new Map();
    for (let k = known; k < count; k++) {
      const block = this.blocks[k];
      let height = block.height;
      if (height === undefined) {
        let rate = rates.get(block.type);
        if (rate === undefined) rates.set(block.type, (rate = this.perChar(block.type)));
        height = Math.max(block.nodes.length ? MIN_BLOCK : 0, block.length * rate);
      }
      buffer[k + 1] = buffer[k] + height;
    }
    this.tops = buffer.subarray(0, count + 1);
    return this.tops;
  }

  // The block whose span holds y (below the upper gap's top).
  blockAt(y) {
    const tops = this.layout();
    let lo = 0;
    let hi = this.blocks.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (tops[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  // Where block k starts in the scroller's content: measured when it is in
  // the page, from the known heights otherwise.
  /** @param {number} k */
  blockTop(k) {
    const element = this.inPage(k) ? firstElement(this.blocks[k]) : null;
    if (element && this.scroller) return this.contentY(element.getBoundingClientRect().top);
    return this.bareEdge(k) ?? this.base() + this.layout()[Math.min(k, this.blocks.length)];
  }

  // Where block k ends in the scroller's content, as blockTop tells starts.
  /** @param {number} k */
  blockBottom(k) {
    const element = this.inPage(k) ? lastElement(this.blocks[k]) : null;
    if (element && this.scroller) return this.contentY(element.getBoundingClientRect().bottom);
    return this.bareEdge(k) ?? this.base() + this.layout()[Math.min(k + 1, this.blocks.length)];
  }

  /** @param {number} y a height in the viewport */
  contentY(y) {
    const scroller = /** @type {Element} */ (this.scroller);
    return y - scroller.getBoundingClientRect().top + scroller.scrollTop;
  }

  // A block of bare text in the page (the line ends between two blocks)
  // takes no room: it starts and ends where the next element in the page
  // starts, or after the last one. Null for any other block, which is
  // measured or estimated as a whole.
  /** @param {number} k */
  bareEdge(k) {
    if (!this.scroller || !this.inPage(k) || firstElement(this.blocks[k])) return null;
    const first = this.all ? 0 : this.first;
    const last = this.all ? this.blocks.length : this.last;
    for (let j = k + 1; j < last; j++) {
      const element = firstElement(this.blocks[j]);
      if (element) return this.contentY(element.getBoundingClientRect().top);
    }
    for (let j = k - 1; j >= first; j--) {
      const element = lastElement(this.blocks[j]);
      if (element) return this.contentY(element.getBoundingClientRect().bottom);
    }
    return null;
  }

  // The block at the view's top: the first that ends below it (the last
  // block when all end above). A search over the blocks' known ends reads
  // only a few of them. -1 when the view's top is above the first block
  // (where the front matter is shown) or there is no view to follow.
  blockAtView() {
    if (!this.scroller || !this.blocks.length) return -1;
    const top = this.scroller.scrollTop;
    if (this.blockTop(0) > top) return -1;
    let lo = 0;
    let hi = this.blocks.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.blockBottom(mid) > top) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  /** @param {number} k */
  inPage(k) {
    return this.all || (k >= this.first && k < this.last);
  }

  // The article wrapped again at a new width: what was measured is only an
  // estimate now, and the block in view stays where it is on screen while
  // the gaps take the new heights.
  rewrapped() {
    const anchor = this.all ? null : this.anchor();
    this.forgetHeights();
    if (this.all || this.first >= this.last) return;
    this.measure();
    this.setGaps();
    this.holdStill(anchor);
  }

  // The heights measured so far are estimates again (a new width).
  forgetHeights() {
    for (const block of this.blocks) block.height = undefined;
    this.measuredPixels = 0;
    this.measuredChars = 0;
    this.kinds.clear();
    this.tops = null;
  }

  // Measures the blocks in the page: each reaches to where the next one
  // starts (the gap between them is its own).
  measure() {
    const from = this.all ? 0 : this.first;
    const to = this.all ? this.blocks.length : this.last;
    let previous = -1;
    let previousTop = 0;
    const close = (top) => {
      if (previous < 0) return;
      const block = this.blocks[previous];
      const height = Math.max(0, top - previousTop);
      if (block.height === undefined) this.learn(block, height);
      block.height = height;
    };
    for (let k = from; k < to; k++) {
      const element = firstElement(this.blocks[k]);
      if (!element) {
        this.blocks[k].height = 0;
        continue;
      }
      const top = element.getBoundingClientRect().top;
      close(top);
      previous = k;
      previousTop = top;
    }
    close(this.below.getBoundingClientRect().top);
    this.tops = null;
  }

  // Sets the gaps from the known heights.
  setGaps() {
    if (!this.scroller) return;
    const tops = this.layout();
    const first = this.all ? 0 : this.first;
    const last = this.all ? this.blocks.length : this.last;
    this.above.style.height = `${tops[first]}px`;
    this.below.style.height = `${tops[this.blocks.length] - tops[last] + this.rest}px`;
  }

  // The blocks k..j go into the page before `before` (a node in the page).
  /** @param {number} k @param {number} j @param {Node} before */
  attach(k, j, before) {
    if (j <= k) return;
    const fragment = this.article.ownerDocument.createDocumentFragment();
    for (let i = k; i < j; i++) for (const node of this.blocks[i].nodes) fragment.append(node);
    this.article.insertBefore(fragment, this.inArticle(before));
    this.entered(this.blocks.slice(k, j), k);
  }

  /** @param {number} k @param {number} j */
  detach(k, j) {
    for (let i = k; i < j; i++) for (const node of this.blocks[i].nodes) node.parentNode?.removeChild(node);
  }

  // The node to insert before, or null (the end) when it is not in the
  // article (the lower gap of a window without gaps).
  /** @param {Node | null} node */
  inArticle(node) {
    return node && node.parentNode === this.article ? node : null;
  }

  // The gaps go into the article, after the front-matter panel when there
  // is one.
  ensureGaps() {
    // Without a scroller every block is in the page and no gap is needed.
    if (!this.scroller) return;
    if (this.above.parentNode !== this.article) {
      const panel = this.article.querySelector(":scope > .front-matter");
      this.article.insertBefore(this.above, panel ? panel.nextSibling : this.article.firstChild);
    }
    if (this.below.parentNode !== this.article) this.article.append(this.below);
  }

  // The first node of the window's blocks from k on, or the lower gap.
  /** @param {number} k */
  nodeFrom(k) {
    for (let i = k; i < this.last; i++) if (this.blocks[i].nodes.length) return this.blocks[i].nodes[0];
    return this.below;
  }

  // An element in the view that stays in the page through a change, and
  // where it is on screen: the view is put back so that it stays there.
  anchor() {
    if (!this.scroller || this.first >= this.last) return null;
    const viewTop = this.scroller.getBoundingClientRect().top;
    for (let k = this.first; k < this.last; k++) {
      const element = firstElement(this.blocks[k]);
      if (!element) continue;
      const box = element.getBoundingClientRect();
      if (box.bottom > viewTop || k === this.last - 1) return { k, element, top: box.top };
    }
    return null;
  }

  /** @param {{ element: Element, top: number } | null} anchor */
  holdStill(anchor) {
    if (!anchor || !anchor.element.isConnected || !this.scroller) return;
    const moved = anchor.element.getBoundingClientRect().top - anchor.top;
    if (Math.abs(moved) >= 0.5) this.scroller.scrollTop += moved;
  }

  // Moves the window to the view: blocks that came near go in, blocks that
  // went far go out, and the gaps take the heights of what is out.
  update() {
    if (this.all || !this.blocks.length) {
      this.ensureGaps();
      this.setGaps();
      return;
    }
    this.ensureGaps();
    const scroller = this.scroller;
    if (!scroller || scroller.clientHeight === 0) {
      // Nothing to judge by: every block goes in.
      if (this.first > 0 || this.last < this.blocks.length) this.place(0, this.blocks.length, null);
      return;
    }
    const atEnd = scroller.scrollTop > 0 && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2;
    const view = scroller.clientHeight;
    // Measured heights move what the estimates placed: a few rounds until
    // the window covers the view.
    for (let round = 0; round < 4; round++) {
      const y = scroller.scrollTop - this.base();
      const tops = this.layout();
      const covered =
        this.last > this.first &&
        (this.first === 0 || tops[this.first] <= y - MARGIN_VIEWS * view) &&
        (this.last === this.blocks.length || tops[this.last] >= y + (1 + MARGIN_VIEWS) * view);
      if (covered) break;
      const first = this.blockAt(Math.max(0, y - REACH_VIEWS * view));
      const last = Math.min(this.blocks.length, this.blockAt(y + (1 + REACH_VIEWS) * view) + 1);
      if (y >= tops[this.blocks.length]) {
        // The view is over the part of the document still to come: it
        // stays where the reader put it, and the last blocks go in once the
        // render is done.
        if (this.pending) return;
        this.place(first, last, null);
      } else if (last <= this.first || first >= this.last) {
        // A jump: the block at the view's top stays there, however its
        // height and those above it turn out once measured.
        const k = this.blockAt(y);
        const into = y - tops[k];
        this.place(first, last, null);
        const height = this.blocks[k].height ?? this.heightOf(this.blocks[k]);
        scroller.scrollTop = this.blockTop(k) + Math.min(into, Math.max(0, height - 1));
      } else {
        this.place(first, last, this.anchor());
      }
      if (atEnd) scroller.scrollTop = scroller.scrollHeight;
    }
  }

  // The window becomes blocks first..last, the view held still by anchor
  // (an element in the page through the change), if any.
  /** @param {number} first @param {number} last @param {{ element: Element, top: number } | null} anchor */
  place(first, last, anchor) {
    this.ensureGaps();
    if (last <= this.first || first >= this.last || this.first >= this.last) {
      // Nothing in common: the window is made again where it is wanted.
      if (this.first < this.last) {
        this.measure();
        this.detach(this.first, this.last);
      }
      this.first = first;
      this.last = first;
      this.attach(first, last, this.below);
      this.last = last;
    } else {
      if (first > this.first || last < this.last) this.measure();
      if (first > this.first) this.detach(this.first, first);
      if (last < this.last) this.detach(last, this.last);
      const start = Math.max(first, this.first);
      const end = Math.min(last, this.last);
      this.first = start;
      this.last = end;
      if (first < start) this.attach(first, start, this.nodeFrom(start));
      this.first = first;
      if (last > end) this.attach(end, last, this.below);
      this.last = last;
    }
    this.tops = null;
    this.setGaps();
    this.measure();
    this.setGaps();
    this.holdStill(anchor);
  }

  // Every block leaves (a render starts over).
  clearBlocks() {
    this.detach(this.first, this.last);
    this.blocks = [];
    this.first = 0;
    this.last = 0;
    this.tops = null;
    this.setGaps();
  }

  // Whether the view is at the end of a document still coming in: it stays
  // at the end as the blocks arrive. The answer holds until the task ends:
  // a render places many batches in one task, and reading the view's place
  // after each batch changed the gaps would lay the page out for each.
  atEndOfRender() {
    const scroller = this.scroller;
    if (!scroller || this.all || !this.pending) return false;
    if (this.endOfRender === undefined) {
      this.endOfRender = scroller.scrollTop > 0 && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2;
      queueMicrotask(() => (this.endOfRender = undefined));
    }
    return this.endOfRender;
  }

  // A render brings more blocks at the end.
  /** @param {Block[]} blocks */
  append(blocks) {
    const stuck = this.atEndOfRender();
    const atEnd = this.last === this.blocks.length;
    for (const block of blocks) this.blocks.push(block);
    this.ensureGaps();
    if (stuck && this.scroller) {
      // The view stays at the end; the last blocks go in once the render
      // is done (putting them in with every batch would lay them out again
      // and again).
      this.setGaps();
      this.scroller.scrollTop = this.scroller.scrollHeight;
      return;
    }
    if (this.all || (atEnd && this.needsMore())) {
      this.attach(this.last, this.blocks.length, this.below);
      this.last = this.blocks.length;
      this.measure();
    }
    this.setGaps();
  }

  // Whether the window ends above where it should reach.
  needsMore() {
    if (!this.scroller || this.scroller.clientHeight === 0) return true;
    const view = this.scroller.clientHeight;
    const bottom = this.below.getBoundingClientRect().top - this.scroller.getBoundingClientRect().top;
    return bottom < (1 + REACH_VIEWS) * view;
  }

  // While a render of a new document runs, the lower gap says so.
  /** @param {boolean} rendering */
  setRendering(rendering) {
    this.pending = rendering;
    this.below.classList.toggle("render-pending", rendering);
  }

  // The part of the document still to come, in characters of source.
  /** @param {number} chars */
  expectRest(chars) {
    const stuck = this.atEndOfRender();
    this.rest = Math.max(0, chars) * this.perChar();
    this.setGaps();
    if (stuck && this.scroller) this.scroller.scrollTop = this.scroller.scrollHeight;
  }

  // The render replaced blocks from..to with fresh ones (an edit): what is
  // in the page follows, the view held still. A fresh block that keeps an
  // old one's DOM names it as its origin.
  /** @param {number} from @param {number} to @param {Block[]} fresh */
  splice(from, to, fresh) {
    const anchor = this.anchor();
    const keep = new Set(fresh.map(originOf));
    // Blocks that leave go out of the page, kept ones stay where they are.
    for (let k = from; k < to; k++) if (!keep.has(this.blocks[k]) && this.inPage(k)) this.detach(k, k + 1);
    const inside = this.all || (from < this.last && to > this.first) || (from === this.last && this.last === this.blocks.length && this.first < this.last);
    const before = this.all || to < this.last ? this.nodeAfter(to) : this.below;
    this.blocks.splice(from, to - from, ...fresh);
    const delta = fresh.length - (to - from);
    if (this.all) {
      this.last = this.blocks.length;
    } else if (to <= this.first) {
      this.first += delta;
      this.last += delta;
    } else if (from < this.last) {
      this.first = Math.min(this.first, from);
      this.last = Math.max(this.last + delta, from + fresh.length);
    }
    this.tops = null;
    if (inside || this.all) {
      // New blocks of the window go in before the next block in the page.
      let next = before;
      for (let k = fresh.length - 1; k >= 0; k--) {
        const block = fresh[k];
        if (block.nodes.length && block.nodes[0].parentNode !== this.article) {
          const fragment = this.article.ownerDocument.createDocumentFragment();
          fragment.append(...block.nodes);
          this.article.insertBefore(fragment, this.inArticle(next));
          this.entered([block], from + k);
        }
        next = block.nodes[0] ?? next;
      }
      this.measure();
    }
    this.setGaps();
    this.holdStill(anchor);
  }

  // The first node in the page after block k's span (the lower gap when
  // none is).
  /** @param {number} k */
  nodeAfter(k) {
    for (let i = k; i < this.blocks.length && (this.all || i < this.last); i++) {
      const node = this.blocks[i].nodes[0];
      if (node && node.parentNode === this.article) return node;
    }
    return this.below;
  }

  // A new version of the document replaces every block, keeping the DOM of
  // blocks it shares with the shown one; the view stays on the block it
  // showed when that block is kept.
  /** @param {Block[]} blocks */
  replaceAll(blocks) {
    const anchor = this.anchor();
    const shared = anchor ? blocks.findIndex((block) => originOf(block) === this.blocks[anchor.k]) : -1;
    const keep = new Set(blocks.map(originOf));
    for (let k = this.first; k < this.last; k++) if (!keep.has(this.blocks[k])) this.detach(k, k + 1);
    const wasIn = new Set(this.blocks.slice(this.first, this.last));
    // The window's list is its own: the render's goes on to be edited.
    this.blocks = [...blocks];
    this.tops = null;
    if (this.all) {
      this.first = 0;
      this.last = 0;
      this.attach(0, this.blocks.length, this.below);
      this.last = this.blocks.length;
      this.measure();
      this.setGaps();
      return;
    }
    // Kept blocks that were in the page leave too: the window is made again
    // around the block that was in view.
    for (const block of wasIn) if (keep.has(block)) for (const node of block.nodes) node.parentNode?.removeChild(node);
    this.first = 0;
    this.last = 0;
    const at = shared >= 0 ? shared : Math.min(this.blocks.length - 1, Math.max(0, anchor?.k ?? 0));
    if (!this.blocks.length) {
      this.setGaps();
      return;
    }
    const view = this.scroller?.clientHeight ?? 0;
    const tops = this.layout();
    const first = this.blockAt(Math.max(0, tops[at] - REACH_VIEWS * view));
    const last = Math.min(this.blocks.length, this.blockAt(tops[at] + (1 + REACH_VIEWS) * view) + 1);
    this.place(first, Math.max(last, at + 1), null);
    if (anchor && shared >= 0) this.holdStill(anchor);
  }

  // Brings block k into the page (with the window around it), for a jump.
  /** @param {number} k */
  show(k) {
    if (this.inPage(k)) return;
    const view = this.scroller?.clientHeight ?? 0;
    const tops = this.layout();
    const first = this.blockAt(Math.max(0, tops[k] - REACH_VIEWS * view));
    const last = Math.min(this.blocks.length, this.blockAt(tops[k] + (1 + REACH_VIEWS) * view) + 1);
    this.place(first, Math.max(last, k + 1), null);
  }

  // The block holding the element with this id, or -1.
  /** @param {string} id */
  blockWithId(id) {
    for (let k = 0; k < this.blocks.length; k++) {
      const block = this.blocks[k];
      if (block.headings.some((heading) => heading.id === id)) return k;
      if (block.ids?.some(({ element }) => element.id === id)) return k;
    }
    return -1;
  }

  // The nodes of the blocks out of the page above or below the window.
  /** @param {"above" | "below"} side */
  nodesOutside(side) {
    if (this.all) return [];
    const blocks = side === "above" ? this.blocks.slice(0, this.first) : this.blocks.slice(this.last);
    return blocks.flatMap((block) => block.nodes);
  }

  // Every block goes into the page, for what needs the whole article
  // (printing); release() lets the window follow the view again.
  attachAll() {
    if (this.all) return;
    this.ensureGaps();
    this.attach(0, this.first, this.nodeFrom(this.first));
    this.attach(this.last, this.blocks.length, this.below);
    this.all = true;
    this.first = 0;
    this.last = this.blocks.length;
    this.tops = null;
    this.setGaps();
  }

  release() {
    if (!this.all || !this.scroller) return;
    this.all = false;
    this.measure();
    this.schedule();
  }
}

/** @param {Block & { origin?: Block | null }} block */
const originOf = (block) => block.origin ?? block;

/** @param {Block} block */
function firstElement(block) {
  for (const node of block.nodes) if (node.nodeType === 1) return /** @type {Element} */ (node);
  return null;
}

/** @param {Block} block */
function lastElement(block) {
  for (let i = block.nodes.length - 1; i >= 0; i--) {
    if (block.nodes[i].nodeType === 1) return /** @type {Element} */ (block.nodes[i]);
  }
  return null;
}
