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
