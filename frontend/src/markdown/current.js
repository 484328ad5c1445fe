// Renders the working copy of the current document into #markdown and brings
// the reading chrome up to date: from the first screen on for a long new
// document, completely once the whole document is in.
import { render, frontMatterDone, frontMatterPending, articleWords } from "./render.js";
import { formatCount, readingMinutes } from "./words.js";

export const unclosedNotice = (n) => `文档中有 ${n} 处未闭合的折叠区域，已展开显示。原文件未改动。`;
export const COUNTING = "统计中…";

let services = null;
let latest = 0;
let shown = null; // the path of the document the article shows

// services: currentDocument() and workingCopy() read the interface state;
// setHeadings(list) and setWordCount(n) write it; applyCodeWrap(),
// rebuildOutline(), invalidateLayout(), refreshFind() and track() belong to
// the reading tools. Only the first two are required.
export function configureRenderCurrent(given) {
  services = given;
}

function showCount(count) {
  services.setWordCount?.(count);
  const meta = document.getElementById("document-meta");
  if (meta) meta.textContent = count === null ? COUNTING : `约 ${readingMinutes(count)} 分钟阅读`;
  const words = document.getElementById("word-count");
  if (words) words.textContent = count === null ? COUNTING : formatCount(count);
}

function showNotice(text) {
  const notice = document.getElementById("document-notice");
  if (!notice) return;
  notice.hidden = !text;
  notice.textContent = text;
}

function refreshTools() {
  services.rebuildOutline?.();
  services.invalidateLayout?.();
  services.refreshFind?.();
  services.track?.();
}

function settle(article, result, id) {
  if (result.unchanged) return;
  services.applyCodeWrap?.();
  services.setHeadings?.(result.headings);
  showNotice(result.failure ?? (result.unclosed > 0 ? unclosedNotice(result.unclosed) : ""));
  showCount(result.failure ? 0 : result.words ?? articleWords(article));
  refreshTools();
  // A front-matter panel completed later changes the counted text.
  if (frontMatterPending(article)) {
    frontMatterDone(article).then(() => {
      if (id === latest) showCount(articleWords(article));
    });
  }
}

// Returns the render's handle (see render), or null without a document.
export function renderCurrent() {
  if (!services) return null;
  const doc = services.currentDocument();
  const article = document.getElementById("markdown");
  if (!doc || !article) return null;
  const id = ++latest;
  const sameDocument = shown === doc.path;
  shown = doc.path;
  const handle = render(services.workingCopy(), article, doc.assetBase ?? "", {
    sameDocument,
    scroller: document.getElementById("reader"),
    // The start of a long document: its headings so far, counting still.
    firstScreen: (job) => {
      if (id !== latest) return;
      services.setHeadings?.(job.headingsSoFar());
      showNotice("");
      showCount(null);
      refreshTools();
    },
    outline: (headings) => {
      if (id !== latest) return;
      services.setHeadings?.(headings);
      services.rebuildOutline?.();
    },
  });
  if (handle.result) settle(article, handle.result, id);
  else
    handle.done.then((result) => {
      if (id === latest && result) settle(article, result, id);
    });
  return handle;
}
