// Reading positions: where the reader was in each native document, kept in
// the preference store under the document's path, and put back when the
// document is shown again. Owns no element; it scrolls #reader through the
// view it is given.
import * as preferences from "../settings/preferences.js";
import { blockAt, blockTop, hasBlock, rendering, reveal, showBlock } from "../markdown/render.js";

const KEY = "nolu-positions";
export const POSITION_LIMIT = preferences.PREFERENCES[KEY].limit;
export const SAVE_DELAY_MS = 250;
// A heading this close below the top of the reader still counts as the one
// being read.
export const ANCHOR_SLACK = 50;
// Scroll differences this small are rounding, not a reader's move.
const TOLERANCE = 2;

// The path under which the shown document's position is kept, or null: only
// files the app opened, while not editing and while positions are wanted.
/**
 * @param {{ document: { path: string } | null, kind: string, editing: boolean }} shown
 * @param {boolean} [wanted]
 */
export function keptPath(shown, wanted = preferences.flag("nolu-remember-position")) {
  const path = shown.document?.path;
  return shown.kind === "native" && path && !shown.editing && wanted ? path : null;
}

const isNumber = (value) => typeof value === "number" && Number.isFinite(value);

// The entry as stored, or null when it cannot be used.
function validEntry(value) {
  if (!value || typeof value !== "object") return null;
  const { anchor, offset, ratio, updated } = value;
  if (typeof anchor !== "string" || !isNumber(offset) || !isNumber(ratio)) return null;
  return { anchor, offset, ratio: Math.min(1, Math.max(0, ratio)), updated: isNumber(updated) ? updated : 0 };
}

// The stored table with the entry for `path` replaced: the newest `limit`
// entries by their time, newest first.
export function withEntry(table, path, entry, limit = POSITION_LIMIT) {
  const entries = Object.entries({ ...table, [path]: entry })
    .map(([key, value]) => /** @type {[string, ReturnType<typeof validEntry>]} */ ([key, validEntry(value)]))
    .filter(([, value]) => value);
  entries.sort((a, b) => b[1].updated - a[1].updated);
  return Object.fromEntries(entries.slice(0, limit));
}

// The table in the preference store.
export class PositionStore {
  constructor({ now = () => Date.now() } = {}) {
    this.now = now;
  }

  get(path) {
    return validEntry(preferences.read(KEY)[path]);
  }

  put(path, { anchor, offset, ratio }) {
    const table = withEntry(preferences.read(KEY), path, { anchor, offset, ratio, updated: this.now() });
    preferences.set(KEY, table);
  }
}

// One call of fn `delay` ms after the last request; flush() runs a waiting
// call at once, cancel() drops it.
export function debounce(fn, delay) {
  let timer = 0;
  const run = () => {
    timer = 0;
    fn();
  };
  return {
    request() {
      clearTimeout(timer);
      timer = setTimeout(run, delay);
    },
    pending: () => timer !== 0,
    flush() {
      if (!timer) return;
      clearTimeout(timer);
      run();
    },
    cancel() {
      clearTimeout(timer);
      timer = 0;
    },
  };
}

// Saving and restoring for the shown document. path() gives the path of a
// document whose position may be kept (null otherwise); headingAt(y) gives
// the last laid-out heading whose top, in the reader's content, is at most
// y ({ id, top } or null).
export class ReadingPositions {
  /**
   * @param {object} options
   * @param {HTMLElement} options.reader
   * @param {HTMLElement} options.article
   * @param {() => string | null} options.path
   * @param {(y: number) => { id: string, top: number } | null} options.headingAt
   * @param {PositionStore} [options.store]
   */
  constructor({ reader, article, path, headingAt, store = new PositionStore() }) {
    this.reader = reader;
    this.article = article;
    this.path = path;
    this.headingAt = headingAt;
    this.store = store;
    // While set, a restored position is held in place as the article's
    // height changes under it, until the reader scrolls themselves.
    this.pin = null;
    this.saver = debounce(() => this.saveWhenSettled(), SAVE_DELAY_MS);
    reader.addEventListener("scroll", () => this.scrolled(), { passive: true });
    for (const type of ["wheel", "touchstart", "pointerdown"]) {
      reader.addEventListener(type, () => this.release(), { passive: true });
    }
  }

  scrolled() {
    if (this.pin && this.movedByReader()) this.release();
    if (this.path()) this.saver.request();
  }

  // The debounced save waits for a long render to finish: measuring lays
  // the growing article out again.
  saveWhenSettled() {
    if (rendering(this.article)) this.saver.request();
    else this.save();
  }

  // Whether the last scroll is the reader's own: the view moved away from
  // where it was put, and not because the engine kept the anchor in place.
  movedByReader() {
    const { pin } = this;
    if (Math.abs(this.reader.scrollTop - pin.scrollTop) <= TOLERANCE) return false;
    const top = this.blockPlace(pin.entry);
    if (top !== null) {
      if (Math.abs(this.reader.scrollTop - top) > TOLERANCE) return true;
      pin.scrollTop = this.reader.scrollTop;
      return false;
    }
    const anchor = this.anchorElement(pin.entry.anchor);
    if (!anchor) return !pin.waiting;
    if (Math.abs(this.anchorOffset(anchor) - pin.entry.offset) <= TOLERANCE) {
      pin.scrollTop = this.reader.scrollTop;
      return false;
    }
    return true;
  }

  release() {
    this.pin = null;
  }

  // Where a position taken by here() lies now, its block brought into the
  // page; null for a stored position, which names no block, and while a
  // long render has not reached the block yet (its heading and ratio place
  // the view till then).
  /** @param {{ block?: number, into?: number }} entry */
  blockPlace({ block, into }) {
    if (block === undefined || into === undefined || !hasBlock(this.article, block)) return null;
    showBlock(this.article, block);
    const top = blockTop(this.article, block);
    return top === null ? null : top + into;
  }

  anchorElement(id) {
    if (!id) return null;
    const element = this.article.ownerDocument.getElementById(id);
    return element && this.article.contains(element) ? element : null;
  }

  anchorOffset(element) {
    return element.getBoundingClientRect().top - this.reader.getBoundingClientRect().top;
  }

  // The position now, as it is stored.
  measure() {
    const { scrollTop, scrollHeight, clientHeight } = this.reader;
    const heading = this.headingAt(scrollTop + ANCHOR_SLACK);
    return {
      anchor: heading ? heading.id : "",
      offset: heading ? heading.top - scrollTop : 0,
      ratio: scrollTop / Math.max(1, scrollHeight - clientHeight),
    };
  }

  save() {
    this.saver.cancel();
    const path = this.path();
    if (!path) return;
    // A position being restored is still the one to keep.
    this.store.put(path, this.pin ? this.pin.entry : this.measure());
  }

  // Right after a different document was applied.
  restore() {
    this.saver.cancel();
    this.pin = null;
    const path = this.path();
    const entry = path && this.store.get(path);
    if (entry) this.goTo(entry);
  }

  // Where the reader is, as a position goTo() puts back: the one being
  // restored while that lasts. Within this run the document's blocks are
  // the same, so the block at the top and the distance into it say exactly.
  here() {
    if (this.pin) return this.pin.entry;
    const { scrollTop } = this.reader;
    const block = blockAt(this.article, scrollTop);
    const top = block < 0 ? null : blockTop(this.article, block);
    return top === null ? this.measure() : { ...this.measure(), block, into: scrollTop - top };
  }

  // Puts the reader at a position of the shown document and holds it there
  // while the article still grows.
  /** @param {{ anchor: string, offset: number, ratio: number, block?: number, into?: number }} entry */
  goTo(entry) {
    this.saver.cancel();
    this.pin = { entry, scrollTop: this.reader.scrollTop, waiting: false };
    this.apply();
  }

  // Puts the pinned position back: on its heading once that is in the
  // article, by its ratio before that (a long document still coming in) or
  // when the heading is gone.
  apply() {
    const { pin, reader } = this;
    if (!pin) return;
    const top = this.blockPlace(pin.entry);
    if (top !== null) {
      reader.scrollTop = top;
      pin.scrollTop = reader.scrollTop;
      return;
    }
    // A heading held off the page goes in.
    if (pin.entry.anchor && !this.anchorElement(pin.entry.anchor)) reveal(this.article, pin.entry.anchor);
    const anchor = this.anchorElement(pin.entry.anchor);
    const waiting = !anchor && Boolean(pin.entry.anchor) && rendering(this.article);
    // Each batch of a long render brings this here: until the heading
    // arrives, the first estimate stands.
    if (waiting && pin.waiting) return;
    pin.waiting = waiting;
    if (anchor) reader.scrollTop += this.anchorOffset(anchor) - pin.entry.offset;
    else reader.scrollTop = pin.entry.ratio * (reader.scrollHeight - reader.clientHeight);
    pin.scrollTop = reader.scrollTop;
  }

  // The article changed height: a restored position is held in place.
  layoutChanged() {
    if (this.pin) this.apply();
  }

  // Another document is about to replace the shown one.
  leaving() {
    this.save();
    this.pin = null;
  }
}
