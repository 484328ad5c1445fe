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
   * @param {() => number} options.hooks.sourceAtPreviewTop the source offset of the block at the
   *   top of the preview, where editing starts
   * @param {(offset: number) => void} options.hooks.showSource brings offset's block to the top
   *   of the preview, where reading goes on
   * @param {() => boolean} options.hooks.focusMode whether focus mode is on
   * @param {() => void} options.hooks.leaveFocusMode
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

  // Starting, the editor opens at the block the reader was reading; ending,
  // the preview shows the caret's block. at: where the caret goes instead.
  /** @param {number} [at] */
  toggle(at) {
    if (!this.hasDocument()) return Promise.resolve();
    // The position is kept for reading, so it is taken before the switch.
    this.hooks.savePosition();
    if (this.hooks.focusMode()) this.hooks.leaveFocusMode();
    const caret = this.editor.caret();
    const start = this.active ? 0 : at ?? this.hooks.sourceAtPreviewTop();
    this.active = !this.active;
    const shown = this.editor.show(this.active);
    this.toolbar.setEditing(this.active);
    this.hooks.changed();
    if (!this.active) {
      this.hooks.showSource(caret);
      return shown;
    }
    return shown.then(() => {
      if (!this.active) return;
      this.editor.startAt(start);
      this.editor.focus();
    });
  }

  // A new document or a restored draft: the caret waits in the editor, at
  // the start.
  start() {
    if (!this.active) return this.toggle(0);
    this.editor.focus();
    return Promise.resolve();
  }

  stop() {
    if (this.active) this.toggle();
  }
}
