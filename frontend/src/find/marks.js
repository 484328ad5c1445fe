// The article's text as the find bar reads it, and the marks it puts in and
// takes out again. A marked text node stays in place holding the text before
// its first mark, so every node the renderer keeps hold of stays in the
// article; undoing gives it its whole text back and removes what was added,
// which leaves the article as it was.

const SKIPPED_CLASSES = ["code-language", "image-placeholder"];
const SKIPPED_SELECTOR = ["button", ...SKIPPED_CLASSES.map((name) => `.${name}`)].join(", ");

// Controls and labels the renderer adds are not the document's text.
function skipped(element) {
  if (element.tagName === "BUTTON") return true;
  const { classList } = element;
  return SKIPPED_CLASSES.some((name) => classList.contains(name));
}

// The text nodes under root in document order, a few at a time: next()
// returns the next one or null at the end. The place after a node is taken
// when the node is returned, so splitting that node later (marking it) adds
// nothing to the walk. A walk whose place was taken out of the article
// meanwhile ends there.
export class TextWalker {
  constructor(root) {
    this.root = root;
    this.cursor = root.firstChild;
  }

  next() {
    let node = this.cursor;
    while (node) {
      if (node.nodeType === 3) {
        this.cursor = this.after(node);
        return node;
      }
      node = node.nodeType === 1 && node.firstChild && !skipped(node) ? node.firstChild : this.after(node);
    }
    this.cursor = null;
    return null;
  }

  after(node) {
    for (let at = node; at && at !== this.root; at = at.parentNode) {
      if (at.nextSibling) return at.nextSibling;
    }
    return null;
  }
}

// The text find reads in one of a block's top-level nodes: what its text
// nodes hold, in order. An element with nothing skipped in it gives its
// text in one native call, without visiting its nodes one by one.
/** @param {Node} node */
export function nodeText(node) {
  if (node.nodeType === 3) return /** @type {Text} */ (node).data;
  if (node.nodeType !== 1) return "";
  const element = /** @type {Element} */ (node);
  if (skipped(element)) return "";
  if (!element.querySelector(SKIPPED_SELECTOR)) return element.textContent ?? "";
  return textNodes(element)
    .map((text) => text.data)
    .join("");
}

// The text nodes find reads in one of a block's top-level nodes, in order.
/** @param {Node} node @returns {Text[]} */
export function nodeTexts(node) {
  if (node.nodeType === 3) return [/** @type {Text} */ (node)];
  if (node.nodeType !== 1 || skipped(/** @type {Element} */ (node))) return [];
  return textNodes(node);
}

// Every text node under root that find reads (for tests and small articles).
export function textNodes(root) {
  const walker = new TextWalker(root);
  const nodes = [];
  for (let node = walker.next(); node; node = walker.next()) nodes.push(node);
  return nodes;
}

// Wraps the given pieces of one text node, each [from, to, match], sorted
// and not overlapping, in mark.search-hit elements; onMark(mark, match) is
// called for each. Returns the record that undo() needs.
export function markPieces(node, pieces, onMark) {
  const record = { node, text: node.data, added: [] };
  const doc = node.ownerDocument;
  for (let k = pieces.length - 1; k >= 0; k--) {
    const [from, to, match] = pieces[k];
    if (to < node.length) record.added.push(node.splitText(to));
    const hit = from > 0 ? node.splitText(from) : node;
    const mark = doc.createElement("mark");
    mark.className = "search-hit";
    hit.parentNode.insertBefore(mark, hit);
    mark.append(hit);
    record.added.push(mark);
    onMark(mark, match);
  }
  return record;
}

// Puts one marked node back as it was: in its place, whole, with nothing
// added around it. Nodes a later pass took out of the article stay out.
export function undo(record) {
  const { node, text, added } = record;
  const holder = node.parentNode;
  if (holder && added.includes(holder)) holder.replaceWith(node);
  for (const extra of added) extra.remove();
  if (node.data !== text) node.data = text;
}
