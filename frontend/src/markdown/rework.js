// The DOM rework after sanitising, done on the inert parsed fragment before
// it enters the page, so nothing in it loads or runs before it is reworked.
import { createHeadingIds, UNTITLED_HEADING } from "./headings.js";
import { prepareImages } from "./images.js";
import { REFUSED_LINK_MARK } from "./sanitize.js";

const USER_PREFIX = "user-content-";
export const ANCHOR_PREFIX = "md-anchor-";
export const FRONT_MATTER_SUMMARY = "文档信息";
export const TABLE_LABEL = "表格，可横向滚动查看全部列";
export const WRAP_LABEL = "切换代码自动换行";
export const COPY_LABEL = "复制代码";

const DANGEROUS_HREF = /^(?:javascript|vbscript|data|file):/i;
const COMPACT_CELL = /^[\w.:%+/@-]+$/;
const COMPACT_LIMIT = 28;

// What the URL parser ignores must not hide a scheme: tabs and line breaks
// anywhere, control characters and spaces at either end.
export function isDangerousHref(href) {
  const seen = href.replace(/[\t\n\r]/g, "").replace(/^[\u0000-\u0020]+/, "");
  return DANGEROUS_HREF.test(seen);
}

export function attachMarkers(root, prefix, offsets) {
  const positions = [];
  const lead = `${USER_PREFIX}${prefix}-`;
  for (const marker of root.querySelectorAll(`span[id^="${lead}"]`)) {
    const k = Number(marker.id.slice(lead.length));
    if (!Number.isInteger(k) || k < 0 || k >= offsets.length) continue;
    marker.removeAttribute("id");
    marker.className = "source-position";
    marker.setAttribute("aria-hidden", "true");
    positions.push([offsets[k], marker]);
  }
  return positions;
}

function renameIds(root) {
  const anchors = new Map();
  for (const element of root.querySelectorAll("[id]")) {
    const id = element.id;
    const old = id.startsWith(USER_PREFIX) ? id.slice(USER_PREFIX.length) : id;
    element.id = ANCHOR_PREFIX + old;
    if (!anchors.has(old)) anchors.set(old, element);
  }
  return anchors;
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

function prepareInputs(root) {
  for (const input of root.querySelectorAll("input")) {
    if (input.type === "checkbox") {
      input.disabled = true;
      input.parentElement?.closest("li")?.classList.add("task-item");
    } else {
      input.remove();
    }
  }
}

// Links that lost a dangerous address; a click on one says links of that kind
// are not supported.
const refusedLinks = new WeakSet();
export const isRefusedLink = (link) => refusedLinks.has(link);

function prepareLinks(root) {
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

function prepareHeadings(root) {
  const nextId = createHeadingIds();
  const headings = [];
  for (const heading of root.querySelectorAll("h1, h2, h3, h4, h5, h6")) {
    const text = heading.textContent.replace(/\s+/g, " ").trim() || UNTITLED_HEADING;
    const id = nextId(text);
    heading.id = id;
    headings.push({ id, text, level: Number(heading.tagName[1]) });
  }
  return headings;
}

function decodedOr(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function rewriteAnchorLinks(root, anchors) {
  for (const link of root.querySelectorAll('a[href^="#"]')) {
    const fragment = link.getAttribute("href").slice(1);
    const target = anchors.get(fragment) ?? anchors.get(decodedOr(fragment));
    if (target) link.setAttribute("href", `#${encodeURIComponent(target.id)}`);
  }
}

function rewriteDescribedBy(root, anchors) {
  for (const element of root.querySelectorAll("[aria-describedby]")) {
    const words = element.getAttribute("aria-describedby").split(/\s+/).filter(Boolean);
    element.setAttribute("aria-describedby", words.map((word) => anchors.get(word)?.id ?? word).join(" "));
  }
}

export function codeLanguage(code) {
  for (const name of code.classList) {
    if (name.startsWith("language-")) return name.slice("language-".length).toLowerCase();
  }
  return "";
}

function prepareCodeBlocks(root, icon) {
  const doc = root.ownerDocument;
  const blocks = [];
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
    wrap.setAttribute("aria-pressed", "false");
    const copy = doc.createElement("button");
    copy.type = "button";
    copy.className = "copy-code";
    copy.setAttribute("aria-label", COPY_LABEL);
    copy.setAttribute("title", COPY_LABEL);
    copy.append(icon("copy"));
    pre.prepend(label, wrap, copy);
    blocks.push({ code, language });
  }
  return blocks;
}

// Steps 2 to 11 on the fragment; the markers are attached before.
export function reworkFragment(root, { frontMatter, assetBase, icon }) {
  const anchors = renameIds(root);
  if (frontMatter) root.prepend(frontMatterPanel(root.ownerDocument, frontMatter));
  prepareInputs(root);
  prepareImages(root, assetBase);
  prepareLinks(root);
  prepareTables(root);
  const headings = prepareHeadings(root);
  rewriteAnchorLinks(root, anchors);
  rewriteDescribedBy(root, anchors);
  const codeBlocks = prepareCodeBlocks(root, icon);
  return { headings, codeBlocks };
}
