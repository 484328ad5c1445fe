// The DOM rework after sanitising. Most of it is done on each batch of blocks
// while it is still in the sanitiser's inert document, so nothing in it loads
// or runs before it is reworked; what depends on the whole document (which
// element an in-document link or an id reference names) is done by
// linkDocument once every block is in.
import { headingLabel } from "./headings.js";
import { prepareImages } from "./images.js";
import { REFUSED_LINK_MARK } from "./sanitize.js";
import { diagramBlock } from "../highlight/diagrams.js";
import { FOOTNOTE_PREFIX } from "./dialect.js";

const USER_PREFIX = "user-content-";
const FOOTNOTE_ID = "footnote-";

// A footnote id of the extension's own, in its usual form, or null.
function ownFootnoteId(id) {
  return id.startsWith(FOOTNOTE_PREFIX) ? FOOTNOTE_ID + id.slice(FOOTNOTE_PREFIX.length) : null;
}
export const ANCHOR_PREFIX = "md-anchor-";
export const FRONT_MATTER_SUMMARY = "文档信息";
export const TABLE_LABEL = "表格，可横向滚动查看全部列";
export const WRAP_LABEL = "切换代码自动换行";
export const COPY_LABEL = "复制代码";

const DANGEROUS_HREF = /^(?:javascript|vbscript|data|file):/i;
const COMPACT_CELL = /^[\w.:%+/@-]+$/;
const COMPACT_LIMIT = 28;
const HEADING = /^H[1-6]$/;

// Attributes whose words name elements by id. Inside the article they may
// only name article elements; they are held back from the page until the
// whole document is known, then set to the named elements' current ids.
export const ID_REFERENCES = [
  "for",
  "form",
  "list",
  "headers",
  "usemap",
  "itemref",
  "anchor",
  "aria-activedescendant",
  "aria-controls",
  "aria-describedby",
  "aria-details",
  "aria-errormessage",
  "aria-flowto",
  "aria-labelledby",
  "aria-owns",
];
const REFERENCE_SELECTOR = ID_REFERENCES.map((name) => `[${name}]`).join(",");

// What the URL parser ignores must not hide a scheme: tabs and line breaks
// anywhere, control characters and spaces at either end.
export function isDangerousHref(href) {
  // eslint-disable-next-line no-control-regex -- control characters are what it strips
  const seen = href.replace(/[\t\n\r]/g, "").replace(/^[\u0000-\u0020]+/, "");
  return DANGEROUS_HREF.test(seen);
}

// One block's part of the document, filled by reworkBatch.
export function newBlock(start, end) {
  return {
    start,
    end,
    nodes: [],
    headings: [],
    ids: [],
    anchorLinks: [],
    references: [],
    codes: [],
    maths: [],
    diagrams: [],
    words: 0,
  };
}

export function frontMatterSummaryText(record) {
  return record.title ? `${FRONT_MATTER_SUMMARY} · ${record.title}` : FRONT_MATTER_SUMMARY;
}

export function frontMatterPanel(doc, record) {
  const panel = doc.createElement("details");
  panel.className = "front-matter";
  const summary = doc.createElement("summary");
  summary.textContent = frontMatterSummaryText(record);
  panel.append(summary);
  if (record.error) {
    const error = doc.createElement("p");
    error.className = "metadata-error";
    error.textContent = record.error;
    panel.append(error);
  }
  const source = doc.createElement("pre");
  source.className = "metadata-source";
  source.textContent = record.source;
  panel.append(source);
  return panel;
}

// A task item's own words, without those of the lists nested in it.
export function taskText(item) {
  let text = "";
  for (const child of item.childNodes) {
    if (child.nodeName !== "UL" && child.nodeName !== "OL") text += child.textContent ?? "";
  }
  return text.replace(/\s+/g, " ").trim();
}

// A task's checkbox shows the state the document gives it: read-only, named
// by its item's words (or its container's, outside a list), and no tab stop
// of its own, since a long list of tasks would be as many stops between the
// reader and the next control. The article refuses clicks on it.
function prepareInputs(root) {
  for (const input of root.querySelectorAll("input")) {
    if (input.type === "checkbox") {
      const item = input.parentElement?.closest("li");
      item?.classList.add("task-item");
      const owner = item ?? input.parentElement;
      input.disabled = false;
      input.tabIndex = -1;
      input.setAttribute("aria-readonly", "true");
      const label = owner ? taskText(owner) : "";
      if (label) input.setAttribute("aria-label", label);
      else input.removeAttribute("aria-label");
    } else {
      input.remove();
    }
  }
}

// Whether a click would change a task's checkbox, which only the document's
// text may do.
/** @param {Event} event */
export const isTaskBoxClick = (event) =>
  event.target instanceof Element && event.target.matches('input[type="checkbox"][aria-readonly="true"]');

// Links that lost a dangerous address; a click on one says links of that kind
// are not supported.
const refusedLinks = new WeakSet();
export const isRefusedLink = (link) => refusedLinks.has(link);

function prepareLinks(root, blockOf) {
  for (const link of root.querySelectorAll("a, area")) {
    link.setAttribute("rel", "noopener noreferrer");
    link.removeAttribute("target");
    if (link.hasAttribute(REFUSED_LINK_MARK)) {
      link.removeAttribute(REFUSED_LINK_MARK);
      refusedLinks.add(link);
    }
    const href = link.getAttribute("href");
    if (href !== null && isDangerousHref(href)) {
      link.removeAttribute("href");
      refusedLinks.add(link);
    } else if (href !== null && href.startsWith("#")) {
      const own = ownFootnoteId(href.slice(1));
      blockOf(link).anchorLinks.push({ element: link, fragment: own ?? href.slice(1), own: own !== null });
      if (own !== null) link.setAttribute("href", `#${own}`);
    }
  }
}

function isCompactCell(cell) {
  const text = cell.textContent.trim();
  return text.length <= COMPACT_LIMIT && COMPACT_CELL.test(text) && !cell.querySelector("br");
}

function prepareTables(root) {
  const doc = root.ownerDocument;
  for (const table of root.querySelectorAll("table")) {
    const scroller = doc.createElement("div");
    scroller.className = "table-scroll";
    scroller.setAttribute("tabindex", "0");
    scroller.setAttribute("role", "region");
    scroller.setAttribute("aria-label", TABLE_LABEL);
    table.replaceWith(scroller);
    scroller.append(table);
    const firstRow = table.rows[0];
    if (firstRow && firstRow.cells.length >= 5) table.classList.add("wide-table");
  }
  for (const cell of root.querySelectorAll("td")) {
    if (isCompactCell(cell)) cell.classList.add("compact-cell");
  }
}

export function headingText(heading) {
  return headingLabel(heading.textContent);
}

export function codeLanguage(code) {
  for (const name of code.classList) {
    if (name.startsWith("language-")) return name.slice("language-".length).toLowerCase();
  }
  return "";
}

function prepareCodeBlocks(root, icon, blockOf, wrapped) {
  const doc = root.ownerDocument;
  for (const code of root.querySelectorAll("pre > code")) {
    const pre = code.parentElement;
    const language = codeLanguage(code);
    const label = doc.createElement("span");
    label.className = "code-language";
    label.textContent = language || "text";
    const wrap = doc.createElement("button");
    wrap.type = "button";
    wrap.className = "wrap-code";
    wrap.textContent = "换行";
    wrap.setAttribute("aria-label", WRAP_LABEL);
    wrap.setAttribute("aria-pressed", String(wrapped));
    if (wrapped) pre.classList.add("code-wrapped");
    const copy = doc.createElement("button");
    copy.type = "button";
    copy.className = "copy-code";
    copy.setAttribute("aria-label", COPY_LABEL);
    copy.setAttribute("title", COPY_LABEL);
    copy.append(icon("copy"));
    pre.prepend(label, wrap, copy);
    const block = blockOf(code);
    block.codes.push({ code, language });
    if (code.classList.contains("language-mermaid")) {
      diagramBlock(pre);
      block.diagrams.push(code);
    }
  }
}

// Reworks a batch of blocks in place. root: the batch's fragment; blockOf
// (top-level node) tells the block a node of its top level belongs to.
// context: assetBase, remoteImages (see prepareImages), icon(name),
// codeWrapped(), nextHeadingId(text).
export function reworkBatch(root, blocks, topBlock, { assetBase, remoteImages, icon, codeWrapped, nextHeadingId }) {
  const blockOf = (element) => {
    let node = element;
    while (node.parentNode !== root) node = node.parentNode;
    return topBlock(node);
  };

  // Ids held as written until the document is linked.
  for (const element of root.querySelectorAll("[id]")) {
    const id = element.id;
    const written = id.startsWith(USER_PREFIX) ? id.slice(USER_PREFIX.length) : id;
    const own = ownFootnoteId(written);
    element.removeAttribute("id");
    blockOf(element).ids.push({ element, old: own ?? written, own: own !== null });
  }
  // Held back: nothing in the article may name a page element meanwhile.
  for (const element of root.querySelectorAll(REFERENCE_SELECTOR)) {
    const block = blockOf(element);
    for (const attribute of ID_REFERENCES) {
      const value = element.getAttribute(attribute);
      if (value === null) continue;
      element.removeAttribute(attribute);
      block.references.push({ element, attribute, value });
    }
  }
  prepareInputs(root);
  prepareImages(root, assetBase, { remoteImages });
  prepareLinks(root, blockOf);
  prepareTables(root);
  for (const heading of root.querySelectorAll("h1, h2, h3, h4, h5, h6")) {
    const text = headingText(heading);
    heading.id = nextHeadingId(text);
    blockOf(heading).headings.push({ element: heading, id: heading.id, text, level: Number(heading.tagName[1]) });
  }
  prepareCodeBlocks(root, icon, blockOf, codeWrapped?.() ?? false);
  for (const element of root.querySelectorAll(".math-source")) blockOf(element).maths.push(element);
  // Elements the rework replaced (inputs, images out of bounds) are no
  // longer the article's.
  for (const block of blocks) {
    block.ids = block.ids.filter(({ element }) => root.contains(element));
    block.references = block.references.filter(({ element }) => root.contains(element));
  }
}

function decodedOr(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// Everything that depends on the whole document, in document order: the
// ids get their article names (unique: the footnotes' own first, then a
// later duplicate gets a number), in-document links point at the elements
// they name (a footnote's own links at the footnote, whatever else bears its
// id), and id references keep only the article elements they name.
export function linkDocument(blocks) {
  const steps = linkingSteps(blocks);
  let step = steps.next();
  while (!step.done) step = steps.next();
  return step.value;
}

// Blocks gone through between two steps of linkingSteps.
const LINK_STEP_BLOCKS = 4096;

// linkDocument a step at a time, for a long document's render to run in
// slices: each next() goes through about LINK_STEP_BLOCKS blocks; the last
// returns the anchors.
export function* linkingSteps(blocks) {
  let since = 0;
  const due = () => ++since % LINK_STEP_BLOCKS === 0;
  const taken = new Set();
  for (const block of blocks) {
    for (const { id } of block.headings) taken.add(id);
    if (due()) yield;
  }
  const name = (element, old) => {
    let id = ANCHOR_PREFIX + old;
    for (let n = 2; taken.has(id); n++) id = `${ANCHOR_PREFIX}${old}-${n}`;
    taken.add(id);
    if (element.id !== id) element.id = id;
  };
  const footnotes = new Map();
  for (const block of blocks) {
    for (const { element, old, own } of block.ids) {
      if (!own) continue;
      if (!footnotes.has(old)) footnotes.set(old, element);
      if (!HEADING.test(element.tagName)) name(element, old);
    }
    if (due()) yield;
  }
  const anchors = new Map();
  for (const block of blocks) {
    for (const { element, old, own } of block.ids) {
      if (!anchors.has(old)) anchors.set(old, element);
      if (own || HEADING.test(element.tagName)) continue; // named above, or keeps its heading id
      name(element, old);
    }
    if (due()) yield;
  }
  for (const block of blocks) {
    for (const { element, fragment, own } of block.anchorLinks) {
      const target = (own && footnotes.get(fragment)) || anchors.get(fragment) || anchors.get(decodedOr(fragment));
      const href = target ? `#${encodeURIComponent(target.id)}` : `#${fragment}`;
      if (element.getAttribute("href") !== href) element.setAttribute("href", href);
    }
    for (const { element, attribute, value } of block.references) {
      const named = value.startsWith("#") && attribute === "usemap" ? [value.slice(1)] : value.split(/\s+/);
      const ids = named
        .filter(Boolean)
        .map((word) => {
          const own = ownFootnoteId(word);
          return (own !== null ? footnotes.get(own) : anchors.get(word))?.id;
        })
        .filter(Boolean);
      if (ids.length === 0) element.removeAttribute(attribute);
      else element.setAttribute(attribute, attribute === "usemap" ? `#${ids[0]}` : ids.join(" "));
    }
    if (due()) yield;
  }
  return anchors;
}
