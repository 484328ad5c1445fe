// The one sanitiser configuration for rendered documents. HTML only: math and
// diagrams are drawn after sanitising, so no SVG or MathML has to pass.
import createDOMPurify from "dompurify";

export const PURIFY_OPTIONS = Object.freeze({
  USE_PROFILES: { html: true },
  FORBID_TAGS: ["style", "script", "iframe", "object", "embed", "form", "link", "meta", "base", "video", "audio"],
  FORBID_ATTR: ["style", "srcset", "name", "autofocus"],
  SANITIZE_NAMED_PROPS: true,
  ALLOW_DATA_ATTR: false,
});

// Links whose address the sanitiser refused carry this mark out of it, so a
// click on one can explain itself; authors cannot forge it, since data
// attributes are stripped before the mark is added.
export const REFUSED_LINK_MARK = "data-nolu-refused-link";

// Article content must never operate the page: popovers and commands reach
// elements anywhere in the document, so they do not pass at all.
const PAGE_REACHING = new Set(["popover", "popovertarget", "popovertargetaction", "command", "commandfor", "interestfor"]);

// Only the classes the rendered document's own styles know pass, so that an
// author cannot dress article content in the page's classes (an overlay, a
// toast, the settings page).
const ARTICLE_CLASSES = new Set([
  "footnotes",
  "footnotes-title",
  "markdown-alert",
  "alert-note",
  "alert-tip",
  "alert-important",
  "alert-warning",
  "alert-caution",
  "alert-title",
  "math-source",
  "math-display",
  "section-label",
]);
const isArticleClass = (name) => ARTICLE_CLASSES.has(name) || /^language-[^\s]+$/.test(name);

export function articleClasses(value) {
  const words = value.split(/[\t\n\f\r ]+/).filter(Boolean);
  const kept = words.filter(isArticleClass);
  return kept.length === words.length ? value : kept.join(" ");
}

const hadHref = new WeakSet();

function addHooks(purifier) {
  purifier.addHook("beforeSanitizeAttributes", (node) => {
    if ((node.nodeName === "A" || node.nodeName === "AREA") && node.hasAttribute("href")) hadHref.add(node);
  });
  purifier.addHook("uponSanitizeAttribute", (_node, data) => {
    if (PAGE_REACHING.has(data.attrName)) {
      data.keepAttr = false;
    } else if (data.attrName === "class") {
      data.attrValue = articleClasses(data.attrValue);
      if (!data.attrValue) data.keepAttr = false;
    }
  });
  purifier.addHook("afterSanitizeAttributes", (node) => {
    if (hadHref.has(node) && !node.hasAttribute("href")) node.setAttribute(REFUSED_LINK_MARK, "");
  });
  return purifier;
}

let toText = null;
let toFragment = null;

function fragmentPurifier() {
  if (!toFragment) {
    toFragment = addHooks(createDOMPurify(globalThis.window));
    // Set once: the options are not read again for every call.
    toFragment.setConfig({ ...PURIFY_OPTIONS, RETURN_DOM_FRAGMENT: true });
  }
  return toFragment;
}

// The sanitiser parses a document of its own; without a doctype that would
// be parsed in quirks mode, where (unlike in the page) a table does not
// close an open paragraph.
const STANDARDS_MODE = "<!doctype html>";

// The sanitised markup as text.
export function sanitize(html) {
  toText ??= addHooks(createDOMPurify(globalThis.window));
  return toText.sanitize(STANDARDS_MODE + html, PURIFY_OPTIONS);
}

// The sanitised markup as a fragment of the sanitiser's own inert document:
// nothing in it loads before it enters the page, and the tree that was
// checked is the tree that is shown, with no second parse in between.
export function sanitizeToFragment(html) {
  return fragmentPurifier().sanitize(STANDARDS_MODE + html);
}

// The elements the Markdown renderer makes (and the separators of a batch).
const RENDERER_TAGS = new Set(
  "p h1 h2 h3 h4 h5 h6 ul ol li blockquote pre code em strong del a img br hr table thead tbody tr th td input sup section div span aside wbr".split(
    " ",
  ),
);
const HTML_NAMESPACE = "http://www.w3.org/1999/xhtml";
const NAMED_PROPERTY_PREFIX = "user-content-";

let inert = null;

// Markup made by the Markdown renderer alone, with no raw HTML of the author
// in it, holds only the renderer's elements with escaped text. For it the
// sanitiser's walk over every node (most of the time a long document spends)
// comes down to its decision on each attribute, taken by the sanitiser
// itself, in its order and with the same hooks. Returns null, so that the
// whole sanitiser runs, when anything else turns up.
export function sanitizeRenderedToFragment(html) {
  inert ??= document.implementation.createHTMLDocument("");
  const template = inert.createElement("template");
  template.innerHTML = html;
  const fragment = template.content;
  const purifier = fragmentPurifier();
  for (const element of fragment.querySelectorAll("*")) {
    if (!RENDERER_TAGS.has(element.localName) || element.namespaceURI !== HTML_NAMESPACE) return null;
    if (element.hasAttributes()) checkAttributes(element, purifier);
  }
  return fragment;
}

function checkAttributes(element, purifier) {
  const tag = element.localName;
  const link = (tag === "a" || tag === "area") && element.hasAttribute("href");
  const attributes = element.attributes;
  for (let l = attributes.length - 1; l >= 0; l--) {
    const attribute = attributes[l];
    if (!attribute) continue;
    const { name } = attribute;
    const written = attribute.value;
    let value = name === "value" ? written : written.trim();
    let keep = true;
    if (PAGE_REACHING.has(name)) {
      keep = false;
    } else if (name === "class") {
      value = articleClasses(value);
      if (!value) keep = false;
    }
    if ((name === "id" || name === "name") && !value.startsWith(NAMED_PROPERTY_PREFIX)) {
      element.removeAttribute(name);
      value = NAMED_PROPERTY_PREFIX + value;
    }
    if (!keep || !purifier.isValidAttribute(tag, name, value)) {
      element.removeAttribute(name);
      continue;
    }
    if (value !== written || !element.hasAttribute(name)) element.setAttribute(name, value);
  }
  if (link && !element.hasAttribute("href")) element.setAttribute(REFUSED_LINK_MARK, "");
}
