// The reading area: the start page until a document arrives, then the
// document shell with its meta line, notice and the article the Markdown
// pipeline renders into. Owns #reader's scrolling, #empty-state,
// #document-shell, #document-meta, #document-notice and #markdown.
import { renderDocument } from "../markdown/current.js";
import { COUNTING, readingMinutes } from "../markdown/words.js";

export class DocumentView {
  constructor({ reader, startPage, shell, meta, notice, article }) {
    Object.assign(this, { reader, startPage, shell, meta, notice, article });
  }

  present() {
    this.startPage.hidden = true;
    this.shell.hidden = false;
  }

  // Renders the document's text; the meta line and the notice follow the
  // render here, and every update goes on to report(update) (see
  // renderDocument).
  render(doc, text, report = () => {}) {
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
