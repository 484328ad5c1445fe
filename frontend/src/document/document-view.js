// The reading area: the start page until a document arrives, then the
// document shell with its meta line, notice and the article the Markdown
// pipeline renders into. Owns #reader's scrolling, #empty-state with its
// buttons, #document-shell, #document-meta, #document-notice and #markdown.
import { renderDocument } from "../markdown/current.js";
import { renderFinished, rendering, showEnd } from "../markdown/render.js";
import { COUNTING, readingMinutes } from "../markdown/words.js";

export class DocumentView {
  /**
   * @param {ReturnType<typeof documentViewElements>} elements
   * @param {{ open: () => void, newDocument: () => void, openSample: () => void }} actions
   *   the start page's buttons
   */
  constructor({ reader, startPage, shell, meta, notice, article, openButton, newButton, sampleButton }, actions) {
    this.reader = reader;
    this.startPage = startPage;
    this.shell = shell;
    this.meta = meta;
    this.notice = notice;
    this.article = article;
    openButton.addEventListener("click", () => actions.open());
    newButton.addEventListener("click", () => actions.newDocument());
    sampleButton.addEventListener("click", () => actions.openSample());
    // Set by End while a document still renders: the reader is taken to
    // the end once the render is done, unless they moved on meanwhile.
    this.endWanted = false;
    for (const type of ["wheel", "pointerdown", "touchstart"]) {
      reader.addEventListener(type, () => (this.endWanted = false), { passive: true });
    }
    reader.addEventListener("blur", () => delete reader.dataset.quietFocus);
    reader.addEventListener("keydown", (event) => {
      this.endWanted = false;
      if (isJump(event) && !isEditable(event.target)) {
        event.preventDefault();
        this.jump(event.key);
      }
    });
  }

  // Home and End go straight to the start or the end: a smooth scroll over
  // a long article would bring every block between into the page on its
  // way.
  /** @param {string} key */
  jump(key) {
    this.endWanted = false;
    if (key !== "End") {
      this.reader.scrollTop = 0;
      return;
    }
    const toEnd = () => {
      showEnd(this.article);
      this.reader.scrollTop = this.reader.scrollHeight;
    };
    toEnd();
    // The end of a document still coming in is its last block once the
    // render is done, unless the reader has moved on meanwhile.
    if (!rendering(this.article)) return;
    this.endWanted = true;
    renderFinished(this.article).then(() => {
      if (this.endWanted) toEnd();
      this.endWanted = false;
    });
  }

  present() {
    this.startPage.hidden = true;
    this.shell.hidden = false;
    // Keys scroll the focused element: with focus nowhere, the reader takes
    // it, so Page Down and the arrows move the text at once.
    const focused = this.reader.ownerDocument.activeElement;
    if (!focused || focused === this.reader.ownerDocument.body) {
      // Put there for the keys, not reached by the reader: no focus ring
      // around the whole text until focus leaves and comes back.
      this.reader.dataset.quietFocus = "";
      this.reader.focus({ preventScroll: true });
    }
  }

  // The reader takes focus, where it is, so that the keys scroll it.
  takeFocus() {
    this.reader.focus({ preventScroll: true });
  }

  // A scrolling key pressed while focus is nowhere (after a dialog or panel
  // let it go): the reader takes focus and moves as if it had had it.
  // Returns whether the key was used.
  /** @param {KeyboardEvent} event */
  scrollByKey(event) {
    if (this.shell.hidden || event.ctrlKey || event.metaKey || event.altKey) return false;
    const reader = this.reader;
    const page = reader.clientHeight * 0.9;
    const line = 40;
    const moves = {
      PageDown: page,
      PageUp: -page,
      " ": event.shiftKey ? -page : page,
      ArrowDown: line,
      ArrowUp: -line,
    };
    if (isJump(event)) {
      reader.focus({ preventScroll: true });
      this.jump(event.key);
      return true;
    }
    if (!Object.hasOwn(moves, event.key)) return false;
    reader.focus({ preventScroll: true });
    reader.scrollTop += moves[event.key];
    return true;
  }

  // Renders the document's text; the meta line and the notice follow the
  // render here, and every update goes on to report(update) (see
  // renderDocument).
  /**
   * @param {{ path: string, assetBase?: string } | null} doc
   * @param {string} text
   * @param {(update: any) => void} [report]
   */
  render(doc, text, report = () => {}) {
    this.endWanted = false;
    return renderDocument(doc, text, this.article, {
      scroller: this.reader,
      report: (update) => {
        if ("notice" in update) this.showNotice(update.notice);
        if ("words" in update) this.showReadingTime(update.words);
        report(update);
      },
    });
  }

  showNotice(text) {
    this.notice.hidden = !text;
    this.notice.textContent = text;
  }

  // null while the words are still being counted.
  showReadingTime(words) {
    this.meta.textContent = words === null ? COUNTING : `约 ${readingMinutes(words)} 分钟阅读`;
  }

  get scrollTop() {
    return this.reader.scrollTop;
  }

  set scrollTop(value) {
    this.reader.scrollTop = value;
  }
}

/** @param {(id: string) => HTMLElement} $ */
export const documentViewElements = ($) => ({
  reader: $("reader"),
  startPage: $("empty-state"),
  shell: $("document-shell"),
  meta: $("document-meta"),
  notice: $("document-notice"),
  article: $("markdown"),
  openButton: $("empty-open"),
  newButton: $("empty-new"),
  sampleButton: $("sample"),
});

/** @param {KeyboardEvent} event */
const isJump = (event) => (event.key === "Home" || event.key === "End") && !event.shiftKey && !event.altKey && !event.metaKey;

// Where Home and End move a caret or a choice, not the reader.
/** @param {EventTarget | null} target */
function isEditable(target) {
  const element = /** @type {HTMLElement | null} */ (target instanceof Element ? target : null);
  return Boolean(element && (element.isContentEditable || element.closest("input, textarea, select, [contenteditable]")));
}
