// The find bar above the reading area: #find-bar and what it holds
// (#find-input, #find-scope, #find-count, #find-prev, #find-next,
// #find-close). It searches the rendered article (the preview scope), where
// it puts mark.search-hit elements and takes them out again, or the editor's
// text (the source scope, while editing), where it selects the match.
//
// The bar tells what it does through events on #find-bar: "find-search"
// when a search starts, "find-done" when its count is final.
import { MATCH_LIMIT, findAll, fold, startFrom } from "./matching.js";
import { PreviewSearch } from "./preview-search.js";
import { searchSource } from "../markdown/render.js";
import { BLOCKS_ENTERED } from "../markdown/events.js";

const TYPING_DELAY_MS = 120;
const ENRICHED_DELAY_MS = 80;

// The bar's own elements, looked up by their ids through $.
/** @param {(id: string) => HTMLElement} $ */
export const findBarElements = ($) => ({
  bar: $("find-bar"),
  input: /** @type {HTMLInputElement} */ ($("find-input")),
  scope: /** @type {HTMLSelectElement} */ ($("find-scope")),
  count: $("find-count"),
  prev: $("find-prev"),
  next: $("find-next"),
  close: $("find-close"),
});

export class FindBar {
  // article: the rendered article; editor: the editor pane; editing():
  // whether the editor shows; onOpenChange(open): the toolbar marks its
  // toggle; returnFocus(): where focus goes when the bar closes.
  constructor({ bar, input, scope, count, prev, next, close, article, editor, editing, onOpenChange, returnFocus }) {
    this.bar = bar;
    this.input = input;
    this.scope = scope;
    this.count = count;
    this.prev = prev;
    this.next = next;
    this.article = article;
    this.editor = editor;
    this.editing = editing;
    this.onOpenChange = onOpenChange;
    this.returnFocus = returnFocus;
    // Preview: each match's marks; source: each match's start offset.
    // Preview: the matches ready so far.
    this.previewCount = 0;
    this.offsets = [];
    this.index = -1;
    // A first step asked for before the matches ready could tell where it
    // lands: its direction.
    this.wantedStart = 0;
    this.current = null;
    this.timer = 0;
    this.pendingJump = false;
    // The last preview search: its marks are in the article.
    this.job = null;
    this.wire(close);
  }

  wire(close) {
    this.input.addEventListener("input", () => this.schedule(true, TYPING_DELAY_MS));
    this.scope.addEventListener("change", () => this.search(true));
    this.prev.addEventListener("click", () => this.go(-1));
    this.next.addEventListener("click", () => this.go(1));
    close.addEventListener("click", () => this.close(true));
    this.article.addEventListener("highlighted", () => {
      if (this.isOpen()) this.schedule(false, ENRICHED_DELAY_MS);
    });
    // Blocks that come into the page get the marks of the search shown.
    this.article.addEventListener(BLOCKS_ENTERED, (event) => {
      const { from, to } = /** @type {CustomEvent} */ (event).detail;
      this.job?.markBlocks(from, to);
    });
    this.bar.addEventListener("keydown", (event) => {
      if (event.isComposing) return;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        this.close(true);
      } else if (event.key === "Enter" && event.target.tagName !== "BUTTON") {
        // On the bar's buttons Enter presses the button.
        event.preventDefault();
        this.step(event.shiftKey ? -1 : 1);
      }
    });
  }

  isOpen() {
    return !this.bar.hidden;
  }

  sourceScope() {
    return this.scope.value === "source" && this.editing();
  }

  // A preview search that has not ended yet.
  running() {
    return Boolean(this.job && !this.job.finished);
  }

  matchCount() {
    return this.sourceScope() ? this.offsets.length : this.previewCount;
  }

  open() {
    this.bar.hidden = false;
    this.onOpenChange(true);
    this.scope.querySelector('option[value="source"]').disabled = !this.editing();
    if (!this.editing()) this.scope.value = "preview";
    this.input.focus();
    this.input.select();
    this.search(false);
  }

  close(returnFocus = false) {
    const wasOpen = this.isOpen();
    this.bar.hidden = true;
    this.onOpenChange(false);
    this.cancelTimer();
    this.clear();
    if (returnFocus && wasOpen) this.returnFocus();
  }

  // After every render and every change of editing.
  refresh() {
    if (!this.editing()) this.scope.value = "preview";
    this.search(false);
  }

  // The find-next and find-prev commands: a closed bar opens, an open one
  // steps.
  nextMatch(backwards = false) {
    if (!this.isOpen()) this.open();
    else this.step(backwards ? -1 : 1);
  }

  // Enter: a search still waiting for the typing to stop runs now.
  step(direction) {
    if (this.timer) {
      this.cancelTimer();
      this.search(true, direction);
    } else {
      this.go(direction);
    }
  }

  schedule(jump, delay) {
    if (jump) this.pendingJump = true;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      const pending = this.pendingJump;
      this.timer = 0;
      this.pendingJump = false;
      this.search(pending);
    }, delay);
  }

  cancelTimer() {
    clearTimeout(this.timer);
    this.timer = 0;
    this.pendingJump = false;
  }

  clear() {
    if (this.job) this.job.undo();
    this.job = null;
    this.previewCount = 0;
    this.offsets = [];
    this.index = -1;
    this.wantedStart = 0;
    this.current = null;
  }

  updateButtons() {
    const none = this.matchCount() === 0;
    this.prev.disabled = none;
    this.next.disabled = none;
  }

  // jump: go to the first match from the view (direction −1: the last
  // before it) once it is known; otherwise keep the position of the search
  // before where it can.
  search(jump = true, direction = 1) {
    this.scope.querySelector('option[value="source"]').disabled = !this.editing();
    const remembered = this.index;
    this.clear();
    this.updateButtons();
    if (!this.isOpen()) return;
    const query = fold(this.input.value);
    const source = this.sourceScope();
    this.bar.dispatchEvent(new CustomEvent("find-search", { detail: { query, scope: source ? "source" : "preview" } }));
    if (!query) {
      this.showCount();
      this.announceDone();
      return;
    }
    if (source) {
      this.offsets = findAll(this.editor.text(), query);
      this.settle(jump, direction, remembered);
      return;
    }
    // The search reads the whole document, in the page or not.
    const job = new PreviewSearch(searchSource(this.article), query, {
      progress: (search) => this.grew(search, jump, direction, remembered),
      done: (search) => {
        if (this.job !== search) return;
        this.grew(search, jump, direction, remembered);
        this.settle(jump, direction, remembered);
      },
    });
    this.job = job;
    job.start();
  }

  // More matches of a running preview search are marked.
  grew(search, jump, direction, remembered) {
    if (this.job !== search) return;
    this.previewCount = search.ready;
    this.updateButtons();
    const count = this.previewCount;
    const wanted = jump ? direction : this.wantedStart;
    if (wanted && this.index < 0 && count > 0) {
      this.go(wanted);
      if (this.index >= 0) return;
    }
    if (!jump && this.index < 0 && remembered >= 0 && remembered < count) {
      this.index = remembered;
      this.highlight(search.group(remembered));
    }
    this.showCount();
  }

  // The search has ended: its count is final.
  settle(jump, direction, remembered) {
    this.updateButtons();
    const count = this.matchCount();
    const wanted = jump ? direction : this.wantedStart;
    if (wanted) {
      if (this.index < 0) this.go(wanted);
      else this.showCount();
    } else {
      if (this.index < 0 && remembered >= 0 && count > 0) {
        this.index = Math.min(remembered, count - 1);
        if (!this.sourceScope()) this.highlight(this.job.group(this.index));
      }
      this.showCount();
    }
    this.announceDone();
  }

  announceDone() {
    this.bar.dispatchEvent(new CustomEvent("find-done", { detail: { count: this.count.textContent } }));
  }

  showCount() {
    const count = this.matchCount();
    let text;
    if (!this.input.value) text = "输入关键词";
    else if (this.index >= 0) text = `${this.index + 1} / ${count}${count === MATCH_LIMIT ? "+" : ""}`;
    else text = `${count} 处匹配`;
    // A long article is still being searched.
    if (this.running() && this.input.value) text += "…";
    this.count.textContent = text;
  }

  go(direction) {
    const count = this.matchCount();
    this.updateButtons();
    if (!count) {
      if (this.running()) return;
      this.count.textContent = this.input.value ? "无匹配" : "输入关键词";
      return;
    }
    if (this.index < 0) {
      const start = this.startIndex(direction);
      // A long article still being searched: the step is taken once the
      // matches tell where it lands.
      this.wantedStart = start < 0 ? direction : 0;
      if (start < 0) return;
      this.index = start;
    } else {
      this.index = (this.index + direction + count) % count;
    }
    this.showCount();
    if (this.sourceScope()) this.selectSource(this.offsets[this.index]);
    else this.showGroup(this.job.group(this.index));
  }

  // The first step of a search starts from what the reader sees: the first
  // match at the view's top or below it (backwards, the last above it), in
  // the preview by the block at its top, in the source by the line.
  /** @param {number} direction */
  startIndex(direction) {
    if (this.sourceScope()) return startFrom(this.offsets, this.editor.topOffset(), direction);
    return this.job.startMatch(direction);
  }

  // The match is selected in the editor's own text. The editor takes focus
  // only when the reader is not typing in the bar: keys meant for the query
  // would otherwise replace the selected text.
  /** @param {number} offset */
  selectSource(offset) {
    const typing = this.bar.contains(this.bar.ownerDocument.activeElement);
    this.editor.select(offset, offset + this.input.value.length, !typing);
  }

  highlight(group) {
    if (this.current) for (const mark of this.current) mark.classList.remove("search-current");
    this.current = group;
    for (const mark of group) mark.classList.add("search-current");
  }

  showGroup(group) {
    this.highlight(group);
    const first = group[0];
    for (let element = first.parentElement; element && element !== this.article; element = element.parentElement) {
      if (element.tagName === "DETAILS" && !element.open) element.open = true;
    }
    first.scrollIntoView({ block: "center", inline: "nearest" });
  }
}
