// Focus mode: the toolbar shrinks to the title, the status bar and the
// outline go away, and an exit button waits at the bottom right. Owns
// #focus-exit and the pressed state of #focus-toggle.

export class FocusMode {
  /**
   * @param {object} options
   * @param {HTMLElement} options.app
   * @param {HTMLElement} options.exitButton
   * @param {HTMLElement} options.toggle
   * @param {() => boolean} options.editing whether the editor shows
   * @param {() => void} options.leaveEditing ends editing before focus mode begins
   * @param {() => void} options.after closes the floating panels and applies the outline again
   * @param {() => void} [options.reading] takes focus to the reading area
   */
  constructor({ app, exitButton, toggle, editing, leaveEditing, after, reading = () => {} }) {
    this.app = app;
    this.exitButton = exitButton;
    this.toggle = toggle;
    this.editing = editing;
    this.leaveEditing = leaveEditing;
    this.after = after;
    this.reading = reading;
    this.on = false;
    exitButton.addEventListener("click", () => this.set(false));
    toggle.addEventListener("click", () => this.set(!this.on));
  }

  /** @param {boolean} on */
  set(on) {
    if (on && this.editing()) this.leaveEditing();
    this.on = on;
    this.app.classList.toggle("focus-mode", on);
    // Focus on the exit button would go down with it: it goes on to the
    // text being read.
    const exitFocused = !on && this.exitButton.contains(document.activeElement);
    this.exitButton.hidden = !on;
    if (exitFocused) this.reading();
    this.toggle.setAttribute("aria-pressed", String(on));
    this.after();
  }
}

/** @param {(id: string) => HTMLElement} $ */
export const focusModeElements = ($) => ({ app: $("app"), exitButton: $("focus-exit"), toggle: $("focus-toggle") });
