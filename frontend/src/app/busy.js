// The busy guard: backend operations that change the document run one at a
// time. A second one while the first runs is dropped, not queued, so a double
// click or an auto-repeated key cannot start it twice.

export const FALLBACK_ERROR = "无法读取文件，请稍后重试。";

export class BusyGuard {
  /**
   * @param {object} options
   * @param {HTMLElement} options.app marked aria-busy meanwhile
   * @param {HTMLButtonElement[]} options.controls the buttons that start such operations
   * @param {{ readOnly: boolean } | null} [options.editor] the source editor, made read-only meanwhile
   * @param {(message: string) => void} options.notify
   */
  constructor({ app, controls, editor = null, notify }) {
    this.app = app;
    this.controls = controls;
    this.editor = editor;
    this.notify = notify;
    // Whether an operation runs.
    this.active = false;
    /** @type {Promise<void> | null} settles when the running operation ends */
    this.idle = null;
  }

  // Resolves once no operation runs: for work that must follow the one
  // running rather than be dropped.
  whenIdle() {
    return this.idle ?? Promise.resolve();
  }

  /** @param {() => unknown} operation */
  async run(operation) {
    if (this.active) return;
    this.active = true;
    /** @type {() => void} */
    let settle = () => {};
    this.idle = new Promise((resolve) => (settle = resolve));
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
      this.active = false;
      this.idle = null;
      settle();
    }
  }
}

/** @param {(id: string) => HTMLElement} $ */
export const busyControls = ($) =>
  /** @type {HTMLButtonElement[]} */ (
    ["empty-new", "open", "save-file", "save-as", "conflict-save-as", "new-file"].map($)
  );
