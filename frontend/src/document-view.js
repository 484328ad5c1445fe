// The reading area: the start page until a document arrives, then the
// document shell with its meta line, notice and the article.

// Shows the document's text in the article. This is the one place where the
// Markdown pipeline takes over: it returns the headings and the number of
// folding blocks it had to open.
function renderArticle(text, article, assetBase) {
  article.classList.add("plain-text");
  article.textContent = text;
  return { headings: [], unclosed: 0 };
}

export class DocumentView {
  constructor({ reader, startPage, shell, meta, notice, article }) {
    Object.assign(this, { reader, startPage, shell, meta, notice, article });
  }

  present() {
    this.startPage.hidden = true;
    this.shell.hidden = false;
  }

  render(text, assetBase) {
    return renderArticle(text, this.article, assetBase);
  }

  setMeta(minutes) {
    this.meta.textContent = `约 ${minutes} 分钟阅读`;
  }

  setUnclosed(count) {
    this.notice.hidden = count <= 0;
    this.notice.textContent =
      count > 0 ? `文档中有 ${count} 处未闭合的折叠区域，已展开显示。原文件未改动。` : "";
  }

  get scrollTop() {
    return this.reader.scrollTop;
  }

  set scrollTop(value) {
    this.reader.scrollTop = value;
  }
}
