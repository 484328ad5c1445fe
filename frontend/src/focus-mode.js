// Focus mode: the toolbar shrinks to the title, the status bar and the
// outline go away, and an exit button waits at the bottom right.
import { state } from "./state.js";

export class FocusMode {
  constructor({ app, exitButton, toggle, before, after }) {
    Object.assign(this, { app, exitButton, toggle });
    // before(on): runs first (leaving editing); after(): closes panels and
    // re-applies the outline.
    this.before = before;
    this.after = after;
    exitButton.addEventListener("click", () => this.set(false));
    toggle.addEventListener("click", () => this.set(!state.focusMode));
  }

  set(on) {
    this.before(on);
    state.focusMode = on;
    this.app.classList.toggle("focus-mode", on);
    this.exitButton.hidden = !on;
    this.toggle.setAttribute("aria-pressed", String(on));
    this.after();
  }
}
