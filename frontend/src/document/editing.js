// Editing beside the preview, switched by the user, turned on by a new
// document and a restored draft, and ended when focus mode starts.
import { hasDocument, state } from "../app/mode.js";

export class EditingMode {
  // editor: EditorPane; toolbar: Toolbar; hooks: savePosition(),
  // leaveFocusMode() (focus mode is on), showWhole() (the preview beside the
  // editor follows every edit and scrolls with it: it holds the whole
  // document), changed() (outline, find bar and layout follow).
  constructor({ editor, toolbar, hooks }) {
    Object.assign(this, { editor, toolbar, hooks });
  }

  toggle() {
    if (!hasDocument()) return;
    // The position is kept for reading, so it is taken before the switch.
    this.hooks.savePosition();
    if (state.focusMode) this.hooks.leaveFocusMode();
    state.editing = !state.editing;
    this.editor.show(state.editing);
    this.toolbar.setEditing(state.editing);
    if (state.editing) this.hooks.showWhole();
    this.hooks.changed();
    if (state.editing) this.editor.focus();
  }

  // A new document or a restored draft: the caret waits in the editor.
  start() {
    if (!state.editing) this.toggle();
    else this.editor.focus();
  }

  stop() {
    if (state.editing) this.toggle();
  }
}
