// The source editor beside the preview and the editing bar above it: the
// text the user types, when the preview follows it, and whether the pane
// shows. Owns #editor-pane, #editor, #editor-dirty and #editing-bar.
import { labelsOf } from "./kinds.js";

// The preview follows typing after this pause, or the longer one for a long
// text, whose render costs more.
export const RENDER_DELAY_MS = 180;
export const LONG_RENDER_DELAY_MS = 500;
export const LONG_TEXT = 300_000;

export const renderDelay = (text) => (text.length > LONG_TEXT ? LONG_RENDER_DELAY_MS : RENDER_DELAY_MS);

export class EditorPane {
  /**
   * @param {object} options
   * @param {HTMLElement} options.app
   * @param {HTMLElement} options.pane
   * @param {HTMLTextAreaElement} options.editor
   * @param {HTMLElement} options.dirtyLabel
   * @param {HTMLElement} options.editingBar
   * @param {import("./session.js").DocumentSession} options.session
   * @param {() => boolean} [options.busy] whether a document operation runs
   * @param {(text: string) => void} [options.edited] the user changed the text
   * @param {() => void} [options.render] the preview follows
   */
  constructor({ app, pane, editor, dirtyLabel, editingBar, session, busy = () => false, edited = () => {}, render = () => {} }) {
    this.app = app;
    this.pane = pane;
    this.editor = editor;
    this.dirtyLabel = dirtyLabel;
    this.editingBar = editingBar;
    this.session = session;
    this.busy = busy;
    this.edited = edited;
    this.render = render;
    this.timer = null;
    this.composing = false;
    editor.addEventListener("input", () => this.input());
    editor.addEventListener("compositionstart", () => {
      this.composing = true;
      this.cancelRender();
    });
    editor.addEventListener("compositionend", () => {
      this.composing = false;
      this.scheduleRender(RENDER_DELAY_MS);
    });
    editor.addEventListener("keydown", (event) => this.key(event));
  }

  // Whether the pane is on screen, however editing was started.
  shown() {
    return !this.pane.hidden;
  }

  show(editing) {
    this.app.classList.toggle("is-editing", editing);
    this.pane.hidden = !editing;
    this.editingBar.hidden = !editing;
  }

  set readOnly(value) {
    this.editor.readOnly = value;
  }

  get readOnly() {
    return this.editor.readOnly;
  }

  focus() {
    this.editor.focus({ preventScroll: true });
  }

  // Puts the text in; keeps selection and scroll when asked to. A render
  // the typing asked for is no longer needed.
  setText(text, keep) {
    this.cancelRender();
    const { selectionStart, selectionEnd, scrollTop } = this.editor;
    this.editor.value = text;
    if (keep) {
      this.editor.setSelectionRange(Math.min(selectionStart, text.length), Math.min(selectionEnd, text.length));
      this.editor.scrollTop = scrollTop;
    } else {
      this.editor.setSelectionRange(0, 0);
      this.editor.scrollTop = 0;
    }
  }

  input() {
    this.edited(this.editor.value);
    this.cancelRender();
    if (!this.composing) this.scheduleRender(renderDelay(this.editor.value));
  }

  scheduleRender(delay) {
    this.cancelRender();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.render();
    }, delay);
  }

  cancelRender() {
    clearTimeout(this.timer);
    this.timer = null;
  }

  // Tab indents by two spaces instead of leaving the editor.
  key(event) {
    if (event.key !== "Tab" || event.shiftKey || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.isComposing || this.editor.readOnly || this.busy()) return;
    event.preventDefault();
    // The engine's own insertion keeps the undo history and fires input.
    let inserted;
    try {
      inserted = document.execCommand("insertText", false, "  ");
    } catch {
      inserted = false;
    }
    if (inserted) return;
    const { selectionStart, selectionEnd } = this.editor;
    this.editor.setRangeText("  ", selectionStart, selectionEnd, "end");
    this.editor.dispatchEvent(new Event("input", { bubbles: true }));
  }

  refresh() {
    const { session } = this;
    if (!session.hasDocument()) return;
    this.dirtyLabel.textContent = session.dirty ? "未保存" : labelsOf(session.kind).editor;
  }
}

/** @param {(id: string) => HTMLElement} $ */
export const editorPaneElements = ($) => ({
  app: $("app"),
  pane: $("editor-pane"),
  editor: /** @type {HTMLTextAreaElement} */ ($("editor")),
  dirtyLabel: $("editor-dirty"),
  editingBar: $("editing-bar"),
});
