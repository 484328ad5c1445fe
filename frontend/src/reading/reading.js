// Moving through the shown document: reading progress, the current section,
// the back-to-top button and jumps to headings and anchors. Owns #back-top;
// asks the status bar to show the progress and the outline to mark the
// current section.
import { headingTop, rendering, renderFinished, reveal } from "../markdown/render.js";
import { BLOCKS_ENTERED } from "../markdown/events.js";

export const TRACK_INTERVAL_MS = 16;
// A heading this close below the top of the reader is the one being read.
export const CURRENT_SLACK = 100;
const BACK_TOP_FROM = 300;

const smooth = () =>
  globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ? "auto" : "smooth";

// The last index k < count whose top(k) is at most `limit`, or -1. top(k)
// gives null for an item without a place (not laid out); the others rise
// with k. Only about log2(count) items are asked for, plus the placeless
// ones next to them.
export function lastAtMost(count, top, limit) {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    let k = mid;
    while (k < hi && top(k) === null) k++;
    if (k < hi && top(k) <= limit) lo = k + 1;
    else hi = mid;
  }
  let k = lo - 1;
  while (k >= 0 && top(k) === null) k--;
  return k;
}

// Progress in percent: the whole document counts as read when it does not
// scroll.
export function progressOf(scrollTop, max) {
  return max > 3 ? Math.min(100, Math.max(0, Math.round((scrollTop / max) * 100))) : 100;
}

export class Reading {
  /**
   * @param {object} options
   * @param {HTMLElement} options.reader the scrolling element
   * @param {HTMLElement} options.article
   * @param {HTMLElement} options.backTop
   * @param {() => boolean} options.hasDocument
   * @param {() => Array<{ id: string }>} options.headings the shown document's headings in order
   * @param {() => string} options.marked the outline's marked heading
   * @param {(id: string) => void} options.mark
   * @param {(percent: number) => void} options.onProgress
   * @param {() => void} [options.onLayout] the article's layout changed (heights below or
   *   above the view may differ)
   * @param {() => void} [options.onJump] the program is about to scroll to an anchor
   */
  constructor({ reader, article, backTop, hasDocument, headings, marked, mark, onProgress, onLayout = () => {}, onJump = () => {} }) {
    this.reader = reader;
    this.article = article;
    this.backTop = backTop;
    this.hasDocument = hasDocument;
    this.headings = headings;
    this.marked = marked;
    this.mark = mark;
    this.onProgress = onProgress;
    this.onLayout = onLayout;
    this.onJump = onJump;
    this.timer = 0;
    // Heading tops in the reader's content, measured once per layout and
    // only where a search looks: a long document has thousands, and reading
    // each one's position on every scroll would cost a layout query per
    // heading per run.
    this.offsets = null;
    reader.addEventListener("scroll", () => this.schedule(), { passive: true });
    backTop.addEventListener("click", () => reader.scrollTo({ top: 0, behavior: smooth() }));
    const changed = () => this.layoutChanged();
    article.addEventListener("highlighted", changed);
    // Blocks that come into the page replace estimated heights by measured
    // ones: headings out of the page move.
    article.addEventListener(BLOCKS_ENTERED, changed);
    // Pictures that arrive late and folds that open or close change the
    // heights under the reader.
    article.addEventListener("load", changed, true);
    article.addEventListener("toggle", changed, true);
    globalThis.addEventListener("resize", changed);
    globalThis.addEventListener("focus", () => this.schedule());
    if (typeof ResizeObserver === "function") {
      new ResizeObserver(changed).observe(reader);
      // The article grows with every batch of a long render: what was
      // measured is dropped, and a held position put back, while the new
      // layout is fresh. A run from here would lay the growing article out
      // again before the next batch, so none is scheduled.
      new ResizeObserver(() => {
        this.invalidate();
        this.onLayout();
      }).observe(article);
    }
  }

  // One run at most per interval.
  schedule() {
    if (!this.timer) this.timer = setTimeout(() => ((this.timer = 0), this.track()), TRACK_INTERVAL_MS);
  }

  // Heading tops are measured again at the next run.
  invalidate() {
    this.offsets = null;
  }

  layoutChanged() {
    this.invalidate();
    this.onLayout();
    this.schedule();
  }

  // After every stage of a render.
  rendered() {
    this.invalidate();
    this.track();
  }

  // The top of heading k in the reader's content, or null when it is not
  // laid out (inside a closed fold or a hidden element) or not in the
  // article yet; measured once per layout.
  headingTop(k) {
    const cache = this.offsets;
    if (cache.tops.has(k)) return cache.tops.get(k);
    const { id } = cache.headings[k];
    const element = this.article.ownerDocument.getElementById(id);
    // A heading out of the page is where its block is estimated to be; one
    // still on its way is asked for again next time.
    if (!element || !this.article.contains(element)) return headingTop(this.article, id);
    const box = element.getBoundingClientRect();
    const top = box.width !== 0 || box.height !== 0 ? box.top - cache.readerTop + this.reader.scrollTop : null;
    cache.tops.set(k, top);
    return top;
  }

  // The measuring cache for the current headings and layout.
  layoutCache() {
    const headings = this.headings();
    if (!this.offsets || this.offsets.headings !== headings) {
      // The reader's own top stays put while it scrolls; tops measured later
      // add the scroll position of their time.
      const readerTop = this.reader.getBoundingClientRect().top;
      this.offsets = { headings, readerTop, tops: new Map() };
    }
    return this.offsets;
  }

  // The headings that have a place: all of them, in the page or not.
  shownCount() {
    return this.layoutCache().headings.length;
  }

  // The last laid-out heading whose top in the reader's content is at most
  // y: { id, top } or null.
  headingAt(y) {
    const { headings } = this.layoutCache();
    const k = lastAtMost(this.shownCount(), (i) => this.headingTop(i), y);
    return k < 0 ? null : { id: headings[k].id, top: this.headingTop(k) };
  }

  // The heading being read: the last one near the top of the reader, the
  // first before any reaches it, the last once the end is reached.
  currentHeading(scrollTop, max) {
    const { headings } = this.layoutCache();
    if (!headings.length) return "";
    if (max > 3 && scrollTop >= max - 2) {
      const last = lastAtMost(this.shownCount(), (i) => this.headingTop(i), Infinity);
      if (last >= 0) return headings[last].id;
    }
    return this.headingAt(scrollTop + CURRENT_SLACK)?.id ?? headings[0].id;
  }

  track() {
    clearTimeout(this.timer);
    this.timer = 0;
    if (!this.hasDocument()) return;
    const { scrollTop, scrollHeight, clientHeight } = this.reader;
    const max = scrollHeight - clientHeight;
    const progress = progressOf(scrollTop, max);
    this.backTop.hidden = scrollTop < BACK_TOP_FROM;
    this.onProgress(progress);
    const current = this.currentHeading(scrollTop, max);
    if (current !== this.marked()) this.mark(current);
  }

  // Where the top of the view is: in the section of heading k (-1: before
  // the first heading), this far between its heading and the next (or the
  // end of the article).
  /** @param {number} y @returns {{ k: number, share: number }} */
  placeAt(y) {
    const count = this.shownCount();
    const k = lastAtMost(count, (i) => this.headingTop(i), y);
    const [from, to] = this.section(k, count);
    return { k, share: to > from ? Math.min(1, Math.max(0, (y - from) / (to - from))) : 0 };
  }

  // Where section k (-1: before the first heading) starts and ends in the
  // reader's content: at its heading and the next laid-out one, or the
  // article's ends.
  /** @param {number} k @param {number} count the headings shown */
  section(k, count) {
    const from = k < 0 ? 0 : (this.headingTop(k) ?? 0);
    for (let j = k + 1; j < count; j++) {
      const top = this.headingTop(j);
      if (top !== null) return [from, top];
    }
    return [from, this.reader.scrollHeight];
  }

  // Runs change (a new reading size, line height or width) and puts the
  // view back in the same section, as far into it as it was.
  /** @param {() => void} change */
  keepPlace(change) {
    if (!this.hasDocument()) {
      change();
      return;
    }
    const place = this.placeAt(this.reader.scrollTop);
    change();
    this.invalidate();
    const [from, to] = this.section(place.k, this.shownCount());
    this.onJump();
    this.reader.scrollTop = from + place.share * Math.max(0, to - from);
    this.track();
  }

  // An id of the article, or its "md-" form; closed folds around it open.
  // A target not built yet is waited for while the document still renders,
  // and one held off the page goes in.
  async goToAnchor(id) {
    const inside = (element) => element && this.article.contains(element) && element;
    const find = () => inside(document.getElementById(id)) || inside(document.getElementById(`md-${id}`));
    let target = find();
    if (!target && rendering(this.article)) {
      await renderFinished(this.article);
      target = find();
    }
    // A target out of the page comes in with the part around it; the view
    // then goes straight there (a smooth scroll would bring in every part
    // on the way).
    let far = false;
    if (!target && (reveal(this.article, id) || reveal(this.article, `md-${id}`))) {
      target = find();
      far = true;
    }
    if (!target) return;
    this.onJump();
    for (let node = target.parentElement; node && node !== this.article; node = node.parentElement) {
      if (node.tagName === "DETAILS") node.open = true;
    }
    target.scrollIntoView({ block: "start", behavior: far ? "auto" : smooth() });
  }
}
