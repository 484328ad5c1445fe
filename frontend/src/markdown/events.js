// Tells listeners on the article that a late pass (highlighting, math,
// diagrams, front matter) changed it. A pass that finishes after its article
// left the page tells nobody; the event is made by the article's own window,
// which need not be the global one.
export function announceHighlighted(article) {
  const view = article.ownerDocument?.defaultView;
  if (!view || !article.isConnected) return;
  article.dispatchEvent(new view.Event("highlighted"));
}

// Tells listeners on the article that blocks from..to-1 of its document came
// into the page (see article-window.js).
export const BLOCKS_ENTERED = "blocks-entered";

/** @param {HTMLElement} article @param {number} from @param {number} to */
export function announceEntered(article, from, to) {
  const view = article.ownerDocument?.defaultView;
  if (!view) return;
  article.dispatchEvent(new view.CustomEvent(BLOCKS_ENTERED, { detail: { from, to } }));
}
