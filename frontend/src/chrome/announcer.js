// What the page says to a screen reader without showing it: a live region
// that is always in the page (one that appears together with its words is
// not read out), with the words of each toast and of each document opened.
// Owns #announcer.

// Messages kept: enough that two said at once are both read, few enough
// that reading the page does not come upon a long trail of them.
export const KEPT_MESSAGES = 3;

export class Announcer {
  /** @param {HTMLElement} element */
  constructor(element) {
    this.element = element;
  }

  // Each message is a paragraph added to the region, so that one said
  // right after another, or the same words again, are read as well; the
  // region is not atomic, so only the new one is read.
  /** @param {string} message */
  say(message) {
    const line = document.createElement("p");
    line.textContent = String(message);
    this.element.append(line);
    while (this.element.childElementCount > KEPT_MESSAGES) this.element.firstElementChild?.remove();
  }
}
