// The toast: one short message at the bottom centre; a new one replaces it.
// It is only seen: the announcer reads its words out.

export const TOAST_MS = 4400;

export class Toast {
  /**
   * @param {HTMLElement} element
   * @param {{ say(message: string): void }} [announcer]
   */
  constructor(element, announcer = { say() {} }) {
    this.element = element;
    this.announcer = announcer;
    this.timer = 0;
  }

  /** @param {string} message */
  show(message) {
    clearTimeout(this.timer);
    this.element.textContent = String(message);
    this.element.hidden = false;
    this.announcer.say(String(message));
    this.timer = setTimeout(() => this.hide(), TOAST_MS);
  }

  hide() {
    clearTimeout(this.timer);
    this.timer = 0;
    this.element.hidden = true;
  }
}
