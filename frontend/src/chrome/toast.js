// The toast: one short message at the bottom centre; a new one replaces it.

export const TOAST_MS = 4400;

export class Toast {
  constructor(element) {
    this.element = element;
    this.timer = 0;
  }

  show(message) {
    clearTimeout(this.timer);
    this.element.textContent = String(message);
    this.element.hidden = false;
    this.timer = setTimeout(() => this.hide(), TOAST_MS);
  }

  hide() {
    clearTimeout(this.timer);
    this.timer = 0;
    this.element.hidden = true;
  }
}
