// Editing beside the preview, switched by the user, turned on by a new
// document and a restored draft, and ended when focus mode starts.

export class EditingMode {
  /**
   * @param {object} options
   * @param {import("./editor-pane.js").EditorPane} options.editor
   * @param {{ setEditing(editing: boolean): void }} options.toolbar
   * @param {() => boolean} options.hasDocument
   * @param {object} options.hooks
   * @param {() => void} options.hooks.savePosition keeps the reading position before the switch
   * @param {() => boolean} options.hooks.focusMode whether focus mode is on
   * @param {() => void} options.hooks.leaveFocusMode
   * @param {() => void} options.hooks.showWhole the preview beside the editor follows every
   *   edit and scrolls with it: it holds the whole document
   * @param {() => void} options.hooks.changed outline, find bar and layout follow
   */
  constructor({ editor, toolbar, hasDocument, hooks }) {
    this.editor = editor;
    this.toolbar = toolbar;
    this.hasDocument = hasDocument;
    this.hooks = hooks;
    // Whether the editor shows beside the preview.
    this.active = false;
  }

  toggle() {
    if (!this.hasDocument()) return;
    // The position is kept for reading, so it is taken before the switch.
    this.hooks.savePosition();
    if (this.hooks.focusMode()) this.hooks.leaveFocusMode();
    this.active = !this.active;
    this.editor.show(this.active);
    this.toolbar.setEditing(this.active);
    if (this.active) this.hooks.showWhole();
    this.hooks.changed();
    if (this.active) this.editor.focus();
  }

  // A new document or a restored draft: the caret waits in the editor.
  start() {
    if (!this.active) this.toggle();
    else this.editor.focus();
  }

  stop() {
    if (this.active) this.toggle();
  }
}
