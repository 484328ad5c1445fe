// Element lookups typed as the page's own elements: the page's selectors
// only ever name HTML elements.

/**
 * @param {ParentNode} root
 * @param {string} selector
 * @returns {HTMLElement[]}
 */
export const all = (root, selector) => /** @type {HTMLElement[]} */ ([...root.querySelectorAll(selector)]);

/**
 * @param {ParentNode} root
 * @param {string} selector
 * @returns {HTMLElement | null}
 */
export const one = (root, selector) => /** @type {HTMLElement | null} */ (root.querySelector(selector));

// Writes an element's text or title only when it changes: the chrome is
// refreshed on every keystroke, and even the same text written again makes
// the engine lay the page out.
/** @param {HTMLElement} element @param {string} text */
export function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

/** @param {HTMLElement} element @param {string} title */
export function setTitle(element, title) {
  if (element.title !== title) element.title = title;
}

// Keeps Tab within a dialog's controls: from the last it goes to the first,
// and Shift+Tab from the first to the last.
/** @param {KeyboardEvent} event @param {HTMLElement[]} focusable */
export function keepTabWithin(event, focusable) {
  if (event.key !== "Tab" || !focusable.length) return;
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first.focus();
  }
}
