// Linked scrolling: while the editor is shown and the switch is on, scrolling
// the editor (#editor) or the reader (#reader) brings the other to the same
// block of the document, through the anchor map. Owns the anchor map and the
// off-screen copy of the editor's text it is measured on.
import { AnchorMapBuild, MeasureCache, interpolate, mirrorHost } from "./anchor-map.js";
import * as preferences from "../settings/preferences.js";

// Longest a build may hold the page in one go; a longer one goes on in
// later turns of the event loop and answers the latest scroll when done.
export const BUILD_SLICE_MS = 12;
// A scroll position that far from the one the program set is the user's.
const OWN_SCROLL_PX = 2;

// How the last map build went, for benchmarks that can only read the page:
// its work summed over its slices, and its longest slice.
function measureBuild(build) {
  for (const [name, duration] of [
    ["nolu-anchor-map", build.work],
    ["nolu-anchor-map-slice", build.longest],
  ]) {
    performance.clearMeasures(name);
    performance.measure(name, { start: 0, duration });
  }
}

export class LinkedScroll {
  // positions() gives the article's (source offset, first element) pairs;
  // editorShown() tells whether the editor pane is visible.
  constructor({ editor, reader, article, positions, editorShown }) {
    this.editor = editor;
    this.reader = reader;
    this.article = article;
    this.positions = positions;
    this.editorShown = editorShown;
    this.flag = preferences.flag("nolu-linked-scroll");
    this.map = null; // { text, width, pairs }
    this.build = null;
    // The editor's text as measured stays valid across renders of it.
    this.cache = new MeasureCache();
    // Made while the page is still small: adding it later would lay out
    // the whole page once.
    this.host = mirrorHost();
    this.timer = 0;
    this.waiting = null; // the side whose scroll waits for a build
    this.programSet = new Map([
      [editor, null],
      [reader, null],
    ]);
    reader.addEventListener("scroll", () => this.sync(reader, editor), { passive: true });
    editor.addEventListener("scroll", () => this.sync(editor, reader), { passive: true });
    editor.addEventListener("input", () => this.invalidate());
    new ResizeObserver(() => this.invalidate()).observe(article);
    // Images finishing and folds opening move the blocks below them.
    article.addEventListener("load", () => this.invalidate(), true);
    article.addEventListener("toggle", () => this.invalidate(), true);
    article.addEventListener("highlighted", () => this.invalidate());
  }

  linked() {
    return this.flag;
  }

  setLinked(flag) {
    this.flag = flag;
    preferences.set("nolu-linked-scroll", flag);
    this.programSet.set(this.editor, null);
    this.programSet.set(this.reader, null);
  }

  active() {
    return this.flag && this.editorShown();
  }

  invalidate() {
    this.map = null;
    this.build = null;
    this.waiting = null;
    clearTimeout(this.timer);
    this.timer = 0;
  }

  fresh() {
    const map = this.map;
    return map !== null && map.width === this.editor.clientWidth && map.text === this.editor.value;
  }

  sync(source, target) {
    if (!this.active()) return;
    const set = this.programSet.get(source);
    if (set !== null && Math.abs(set - source.scrollTop) < OWN_SCROLL_PX) return;
    this.programSet.set(source, null);
    if (this.fresh()) {
      this.follow(source, target);
      return;
    }
    // Answered by the build, at once when it is short; a build already
    // going on in later turns answers this side when it ends.
    this.waiting = source;
    if (!this.timer) this.continueBuild();
  }

  follow(source, target) {
    const side = source === this.editor ? 0 : 1;
    target.scrollTop = interpolate(source.scrollTop, this.map.pairs, side);
    this.programSet.set(target, target.scrollTop);
  }

  // Builds the map for the editor's text and width, a slice at a time; the
  // side that scrolled last is answered once it is done.
  continueBuild() {
    this.timer = 0;
    if (!this.build || this.build.text !== this.editor.value || this.build.width !== this.editor.clientWidth) {
      this.build = new AnchorMapBuild({
        editor: this.editor,
        reader: this.reader,
        positions: this.positions(),
        host: this.host,
        cache: this.cache,
      });
    }
    const build = this.build;
    const started = performance.now();
    const done = build.runUntil(started + BUILD_SLICE_MS);
    const spent = performance.now() - started;
    build.work += spent;
    build.longest = Math.max(build.longest, spent);
    if (!done) {
      this.timer = setTimeout(() => this.continueBuild(), 0);
      return;
    }
    measureBuild(build);
    this.map = { text: build.text, width: build.width, pairs: build.pairs };
    this.build = null;
    const source = this.waiting;
    this.waiting = null;
    if (source && this.active()) this.follow(source, source === this.editor ? this.reader : this.editor);
  }
}
