// Where a link of the article goes, told while the pointer is over it or it
// has focus, as a browser tells it at the foot of its window: the address of
// a web or mail link, the path of a local file as the document names it, the
// heading an anchor leads to. Owns no element: what it finds is handed to
// show(), and null once no link is pointed at or focused.
import { SCHEME, linkKind } from "../markdown/links.js";

/** @param {string} text */
function decoded(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// The text for a link's href; headingText(id) is the text of the heading
// with that id, or null. A link without a target (one the sanitiser refused)
// tells nothing.
/**
 * @param {string} href
 * @param {(id: string) => string | null} headingText
 * @returns {string | null}
 */
export function describeLink(href, headingText) {
  const target = href.trim();
  if (!target) return null;
  const kind = linkKind(target);
  if (kind === "anchor") {
    const id = decoded(target.slice(1));
    // As a jump finds its target: the id itself, else the heading id made of it.
    return `本文内跳转：${headingText(id) ?? headingText(`md-${id}`) ?? id}`;
  }
  // A local path (a Markdown file beside the document or any other file):
  // as the document names it, without escapes and the "./" that adds
  // nothing. Any other address as it is.
  if (kind === "external" || SCHEME.test(target)) return target;
  return decoded(target).replace(/^(?:\.\/)+/, "");
}

export class LinkTargets {
  /**
   * @param {{ article: HTMLElement, headingText: (id: string) => string | null, show: (text: string | null) => void }} options
   */
  constructor({ article, headingText, show }) {
    this.article = article;
    this.headingText = headingText;
    this.show = show;
    /** @type {Element | null} */
    this.hovered = null;
    /** @type {Element | null} */
    this.focused = null;
    /** @type {string | null} */
    this.shown = null;
    article.addEventListener("mouseover", (event) => this.point(event.target));
    article.addEventListener("mouseout", (event) => {
      if (this.hovered && !this.hovered.contains(/** @type {Node | null} */ (event.relatedTarget))) {
        this.hovered = null;
        this.tell();
      }
    });
    article.addEventListener("focusin", (event) => {
      this.focused = this.linkOf(event.target);
      this.tell();
    });
    article.addEventListener("focusout", () => {
      this.focused = null;
      this.tell();
    });
  }

  /** @param {EventTarget | null} target */
  linkOf(target) {
    const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
    const link = element?.closest("a[href], area[href]");
    return link && this.article.contains(link) ? link : null;
  }

  /** @param {EventTarget | null} target */
  point(target) {
    const link = this.linkOf(target);
    if (link === this.hovered) return;
    this.hovered = link;
    this.tell();
  }

  // The link under the pointer before the focused one; nothing changes on
  // the page while the text stays the same.
  tell() {
    const link = this.hovered ?? this.focused;
    const text = link ? describeLink(link.getAttribute("href") ?? "", this.headingText) : null;
    if (text === this.shown) return;
    this.shown = text;
    this.show(text);
  }

  // Another document is coming: the links told of go with the old one.
  forget() {
    this.hovered = null;
    this.focused = null;
    this.tell();
  }

  // A render replaced part of the article: a link no longer in it tells
  // nothing (no pointer or focus event says that it went).
  prune() {
    if (this.hovered && !this.hovered.isConnected) this.hovered = null;
    if (this.focused && !this.focused.isConnected) this.focused = null;
    this.tell();
  }
}
