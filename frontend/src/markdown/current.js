// Renders the text of the document being shown into its article and reports
// what the reading chrome needs as it becomes known: from the first screen on
// for a long new document, completely once the whole document is in.
import { render, frontMatterDone, frontMatterPending, articleWords } from "./render.js";

export const unclosedNotice = (n) => `文档中有 ${n} 处未闭合的折叠区域，已展开显示。原文件未改动。`;

// Per article: the number of its latest render, and the path of the document
// it shows (a new version of that document is rendered as an update).
const latest = new WeakMap();
const shown = new WeakMap();

// Renders `text`, the working copy of `doc`, into `article` and returns the
// render's handle (see render), or null without a document. report(update)
// is called with, in turn:
//   { stage: "first-screen", headings, notice: "", words: null }
//       a long new document shows its start; its headings so far, counting;
//   { stage: "outline", headings }
//       the whole document's headings, before its last blocks are shown;
//   { stage: "done", headings, notice, words }
//       the render is finished (not reported when nothing changed);
//   { stage: "recount", words }
//       a front-matter panel completed later changed the counted text.
// Updates of a render that a newer one replaced are not reported.
/**
 * @param {{ path: string, assetBase?: string } | null} doc
 * @param {string} text
 * @param {HTMLElement} article
 * @param {{ scroller?: HTMLElement | null, report?: (update: object) => void }} [options]
 */
export function renderDocument(doc, text, article, { scroller = null, report = () => {} } = {}) {
  if (!doc || !article) return null;
  const id = (latest.get(article) ?? 0) + 1;
  latest.set(article, id);
  const current = () => latest.get(article) === id;
  const sameDocument = shown.get(article) === doc.path;
  shown.set(article, doc.path);

  const settle = (result) => {
    if (result.unchanged) return;
    report({
      stage: "done",
      headings: result.headings,
      notice: result.failure ?? (result.unclosed > 0 ? unclosedNotice(result.unclosed) : ""),
      words: result.failure ? 0 : result.words ?? articleWords(article),
    });
    if (frontMatterPending(article)) {
      frontMatterDone(article).then(() => {
        if (current()) report({ stage: "recount", words: articleWords(article) });
      });
    }
  };

  const handle = render(text, article, doc.assetBase ?? "", {
    sameDocument,
    scroller,
    firstScreen: (job) => {
      if (current()) report({ stage: "first-screen", headings: job.headingsSoFar(), notice: "", words: null });
    },
    outline: (headings) => {
      if (current()) report({ stage: "outline", headings });
    },
  });
  if (handle.result) settle(handle.result);
  else
    handle.done.then((result) => {
      if (current() && result) settle(result);
    });
  return handle;
}
