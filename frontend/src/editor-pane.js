// The source editor beside the preview and the editing bar above it.
import { mode, state } from "./state.js";

export class EditorPane {
  constructor({ app, pane, editor, dirtyLabel, editingBar, saveFile }) {
    Object.assign(this, { app, pane, editor, dirtyLabel, editingBar, saveFile });
  }

  // Whether the pane is on screen, however editing was started.
  shown() {
    return !this.pane.hidden;
  }

  // Puts the text in; keeps selection and scroll when asked to.
  setText(text, keep) {
    const { selectionStart, selectionEnd, scrollTop } = this.editor;
    this.editor.value = text;
    if (keep) {
      this.editor.setSelectionRange(
        Math.min(selectionStart, text.length),
        Math.min(selectionEnd, text.length),
      );
      this.editor.scrollTop = scrollTop;
    } else {
      this.editor.setSelectionRange(0, 0);
      this.editor.scrollTop = 0;
    }
  }

  refresh() {
    if (!state.document) return;
    if (state.dirty) this.dirtyLabel.textContent = "未保存";
    else if (state.kind === "sample") this.dirtyLabel.textContent = "示例副本";
    else if (state.kind === "new") this.dirtyLabel.textContent = "新文档";
    else this.dirtyLabel.textContent = "已保存";
    this.saveFile.title = mode.desktop
      ? `保存（${mode.glyph} S）`
      : `下载 Markdown 副本（${mode.glyph} S）`;
  }
}
