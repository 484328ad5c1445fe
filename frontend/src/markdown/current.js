// Renders the working copy of the current document into #markdown and brings
// the reading chrome up to date.
import { render, frontMatterDone, frontMatterPending } from "./render.js";
import { countWords, formatCount, readingMinutes } from "./words.js";

export const unclosedNotice = (n) => `文档中有 ${n} 处未闭合的折叠区域，已展开显示。原文件未改动。`;

let services = null;
let latest = 0;

// services: currentDocument() and workingCopy() read the interface state;
// setHeadings(list) and setWordCount(n) write it; applyCodeWrap(),
// rebuildOutline(), invalidateLayout(), refreshFind() and track() belong to
// the reading tools. Only the first two are required.
export function configureRenderCurrent(given) {
  services = given;
}

function showCount(article) {
  const count = countWords(article.textContent);
  services.setWordCount?.(count);
  const meta = document.getElementById("document-meta");
  if (meta) meta.textContent = `约 ${readingMinutes(count)} 分钟阅读`;
  const words = document.getElementById("word-count");
  if (words) words.textContent = formatCount(count);
  return count;
}

export function renderCurrent() {
  if (!services) return null;
  const doc = services.currentDocument();
  const article = document.getElementById("markdown");
  if (!doc || !article) return null;
  const result = render(services.workingCopy(), article, doc.assetBase ?? "");
  const id = ++latest;
  services.applyCodeWrap?.();
  services.setHeadings?.(result.headings);
  const notice = document.getElementById("document-notice");
  if (notice) {
    notice.hidden = result.unclosed <= 0;
    notice.textContent = result.unclosed > 0 ? unclosedNotice(result.unclosed) : "";
  }
  showCount(article);
  services.rebuildOutline?.();
  services.invalidateLayout?.();
  services.refreshFind?.();
  services.track?.();
  // A front-matter panel completed later changes the counted text.
  if (frontMatterPending(article)) {
    frontMatterDone(article).then(() => {
      if (id === latest) showCount(article);
    });
  }
  return result;
}
