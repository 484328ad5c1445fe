// The reading area: the start page until a document arrives, then the
// document shell with its meta line, notice and the article the Markdown
// pipeline renders into.

export class DocumentView {
  constructor({ reader, startPage, shell, article }) {
    Object.assign(this, { reader, startPage, shell, article });
  }

  present() {
    this.startPage.hidden = true;
    this.shell.hidden = false;
  }

  get scrollTop() {
    return this.reader.scrollTop;
  }

  set scrollTop(value) {
    this.reader.scrollTop = value;
  }
}
