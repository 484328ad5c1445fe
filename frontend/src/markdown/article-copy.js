// Copying from a windowed article: a selection that reaches one of the gaps
// (select all does) copies the blocks out of the page on that side too, as
// text and as HTML, so what is copied is the document's, not the window's.

// Element names that start a line of their own in copied text.
const BLOCK_ELEMENTS = new Set([
  "ADDRESS", "ARTICLE", "ASIDE", "BLOCKQUOTE", "DD", "DETAILS", "DIV", "DL", "DT", "FIGCAPTION", "FIGURE", "FOOTER",
  "H1", "H2", "H3", "H4", "H5", "H6", "HEADER", "HR", "LI", "OL", "P", "PRE", "SECTION", "SUMMARY", "TABLE", "TR", "UL",
]);
// What the reader's interface adds to blocks and a copy leaves out.
const CONTROLS = "button, .code-language, .source-position";

/**
 * @typedef {object} CopySource
 * @property {(side: "above" | "below") => Node[]} nodes the top-level nodes of the blocks out of
 *   the page on that side, in document order
 */

// The text of nodes as a reader would copy it: a line break around block
// elements, a blank line between top-level blocks, tabs between table cells.
/** @param {Iterable<Node>} nodes @param {CopySource} source */
export function plainText(nodes, source) {
  const lines = [];
  let line = "";
  const breakLine = () => {
    lines.push(line);
    line = "";
  };
  /** @param {Node} node */
  const walk = (node) => {
    if (node.nodeType === 3) {
      line += /** @type {Text} */ (node).data;
      return;
    }
    if (node.nodeType !== 1 && node.nodeType !== 11) return;
    const element = /** @type {Element} */ (node);
    if (node.nodeType === 1) {
      const side = element.getAttribute("data-gap");
      if (side === "above" || side === "below") {
        if (line) breakLine();
        for (const kept of source.nodes(side)) walk(kept);
        return;
      }
      if (element.matches(CONTROLS)) return;
      if (element.tagName === "BR") {
        breakLine();
        return;
      }
      if (element.tagName === "TD" || element.tagName === "TH") {
        if (element.previousElementSibling) line += "\t";
      }
    }
    const block = node.nodeType === 1 && BLOCK_ELEMENTS.has(element.tagName);
    if (block && line) breakLine();
    for (let child = node.firstChild; child; child = child.nextSibling) walk(child);
    if (block && line) breakLine();
  };
  for (const node of nodes) walk(node);
  if (line) breakLine();
  // Lines of blocks apart, at most one blank line between them.
  return lines
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

// The HTML of nodes, gaps replaced by the blocks they stand for and the
// interface's controls left out.
/** @param {Iterable<Node>} nodes @param {CopySource} source */
export function markup(nodes, source) {
  const holder = document.createElement("div");
  /** @param {Node} node */
  const add = (node) => {
    if (node.nodeType === 1) {
      const side = /** @type {Element} */ (node).getAttribute("data-gap");
      if (side === "above" || side === "below") {
        for (const kept of source.nodes(side)) holder.append(kept.cloneNode(true));
        return;
      }
    }
    holder.append(node.cloneNode(true));
  };
  for (const node of nodes) add(node);
  for (const control of holder.querySelectorAll(CONTROLS)) control.remove();
  return holder.innerHTML;
}

// Answers the copy of a selection in the article that reaches a gap.
/** @param {HTMLElement} article @param {() => CopySource & { gaps: Element[] } | null} current */
export function installCopy(article, current) {
  article.ownerDocument.addEventListener("copy", (event) => {
    const source = current();
    if (!source || !event.clipboardData) return;
    const selection = article.ownerDocument.getSelection();
    if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return;
    const range = selection.getRangeAt(0);
    if (!source.gaps.some((gap) => gap.isConnected && range.intersectsNode(gap))) return;
    // The part of the selection inside the article.
    const inArticle = article.ownerDocument.createRange();
    inArticle.selectNodeContents(article);
    if (range.compareBoundaryPoints(Range.START_TO_START, inArticle) > 0) inArticle.setStart(range.startContainer, range.startOffset);
    if (range.compareBoundaryPoints(Range.END_TO_END, inArticle) < 0) inArticle.setEnd(range.endContainer, range.endOffset);
    const contents = [...inArticle.cloneContents().childNodes];
    event.clipboardData.setData("text/plain", plainText(contents, source));
    event.clipboardData.setData("text/html", markup(contents, source));
    event.preventDefault();
  });
}
