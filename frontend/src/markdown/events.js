// Tells listeners on the article that a late pass (highlighting, math,
// diagrams, front matter) changed it. The event is made by the article's own
// window, which need not be the global one (a detached or test document).
export function announceHighlighted(article) {
  const view = article.ownerDocument?.defaultView;
  if (!view) return;
  article.dispatchEvent(new view.Event("highlighted"));
}
