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

let purifier = null;
const hadHref = new WeakSet();

function instance() {
  if (purifier) return purifier;
  purifier = createDOMPurify(globalThis.window);
  purifier.addHook("beforeSanitizeAttributes", (node) => {
    if ((node.nodeName === "A" || node.nodeName === "AREA") && node.hasAttribute("href")) hadHref.add(node);
  });
  purifier.addHook("afterSanitizeAttributes", (node) => {
    if (hadHref.has(node) && !node.hasAttribute("href")) node.setAttribute(REFUSED_LINK_MARK, "");
  });
  return purifier;
}

export function sanitize(html) {
  return instance().sanitize(html, PURIFY_OPTIONS);
}
