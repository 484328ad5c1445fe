// Focus mode: the toolbar shrinks to the title, the status bar and the
// outline go away, and an exit button waits at the bottom right. Owns
// #focus-exit and the pressed state of #focus-toggle.
import { state } from "../app/mode.js";

export class FocusMode {
  // leaveEditing(): ends editing before focus mode begins; after(): closes
  // the floating panels and applies the outline again.
  constructor({ app, exitButton, toggle, leaveEditing, after }) {
    Object.assign(this, { app, exitButton, toggle, leaveEditing, after });
    exitButton.addEventListener("click", () => this.set(false));
    toggle.addEventListener("click", () => this.set(!state.focusMode));
  }

  set(on) {
    if (on && state.editing) this.leaveEditing();
    state.focusMode = on;
    this.app.classList.toggle("focus-mode", on);
    this.exitButton.hidden = !on;
    this.toggle.setAttribute("aria-pressed", String(on));
    this.after();
  }
}
