// The busy guard: backend operations that change the document run one at a
// time. A second one while the first runs is dropped, not queued, so a double
// click or an auto-repeated key cannot start it twice.
import { state } from "./mode.js";

export const FALLBACK_ERROR = "无法读取文件，请稍后重试。";

export class BusyGuard {
  // controls: the buttons that start such operations; editor: the source
  // text area, made read-only meanwhile; notify: shows a message.
  constructor({ app, controls, editor, notify }) {
    this.app = app;
    this.controls = controls;
    this.editor = editor;
    this.notify = notify;
  }

  async run(operation) {
    if (state.busy) return;
    state.busy = true;
    this.app.setAttribute("aria-busy", "true");
    for (const control of this.controls) control.disabled = true;
    if (this.editor) this.editor.readOnly = true;
    try {
      await operation();
    } catch (error) {
      this.notify(error instanceof Error ? error.message : FALLBACK_ERROR);
    } finally {
      for (const control of this.controls) control.disabled = false;
      if (this.editor) this.editor.readOnly = false;
      this.app.removeAttribute("aria-busy");
      state.busy = false;
    }
  }
}
