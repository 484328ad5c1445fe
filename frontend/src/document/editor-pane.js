// The source editor beside the preview and the editing bar above it: the
// text the user types, when the preview follows it, and whether the pane
// shows. Owns #editor-pane, #editor-host with the editor in it (its editing
// surface is #editor), #editor-dirty and #editing-bar. The editor itself
// loads with the first edit.
import { setText } from "../app/dom.js";
import { labelsOf } from "./kinds.js";

// The preview follows typing after this pause, or the longer one for a long
// text, whose render costs more.
export const RENDER_DELAY_MS = 180;
export const LONG_RENDER_DELAY_MS = 500;
export const LONG_TEXT = 300_000;

/** @param {number} length the text's length */
export const renderDelay = (length) => (length > LONG_TEXT ? LONG_RENDER_DELAY_MS : RENDER_DELAY_MS);

/** @typedef {import("./source-editor.js").SourceEditor} SourceEditor */

export class EditorPane {
  /**
   * @param {ReturnType<typeof editorPaneElements>} elements
   * @param {object} options
   * @param {import("./session.js").DocumentSession} options.session
   * @param {(text: string | (() => string), length: number) => void} [options.edited] the user
   *   changed the text: it comes as a function, read only when needed
   * @param {() => void} [options.render] the preview follows
   * @param {() => void} [options.scrolled] the editor scrolled
   */
  constructor({ app, pane, host, dirtyLabel, editingBar }, { session, edited = () => {}, render = () => {}, scrolled = () => {} }) {
    this.app = app;
    this.pane = pane;
    this.host = host;
    this.dirtyLabel = dirtyLabel;
    this.editingBar = editingBar;
    this.session = session;
    this.edited = edited;
    this.render = render;
    this.scrolled = scrolled;
    this.timer = 0;
    /** @type {SourceEditor | null} */
    this.source = null;
    /** @type {Promise<SourceEditor> | null} */
    this.loading = null;
    // What the editor is to hold once it exists.
    this.pending = { text: "", readOnly: false };
    /** @type {KeyCapture | null} keys typed while the editor's code loads */
    this.early = null;
  }

  // Whether the pane is on screen, however editing was started.
  shown() {
    return !this.pane.hidden;
  }

  /** @param {boolean} editing */
  show(editing) {
    this.app.classList.toggle("is-editing", editing);
    this.pane.hidden = !editing;
    this.editingBar.hidden = !editing;
    if (editing && !this.source) this.early ??= new KeyCapture(this.app.ownerDocument);
    if (!editing) this.takeEarlyKeys();
    return editing ? this.ready() : Promise.resolve(this.source);
  }

  // What was typed while the editor's code loaded, and no more capturing.
  takeEarlyKeys() {
    const typed = this.early?.stop() ?? "";
    this.early = null;
    return typed;
  }

  // The editor, made (and its code loaded) the first time it is needed.
  /** @returns {Promise<SourceEditor>} */
  ready() {
    this.loading ??= import("./source-editor.js").then(({ SourceEditor }) => {
      const source = new SourceEditor({
        parent: this.host,
        text: this.pending.text,
        changed: (view) => this.input(view.state.doc),
        composition: (on) => (on ? this.cancelRender() : this.scheduleRender(RENDER_DELAY_MS)),
        scrolled: () => this.scrolled(),
      });
      source.readOnly = this.pending.readOnly;
      this.source = source;
      return source;
    });
    return this.loading;
  }

  // The editor takes focus, and what was typed while it loaded.
  focus() {
    if (!this.source) {
      this.ready().then(() => this.focus());
      return;
    }
    this.source.focus();
    const typed = this.takeEarlyKeys();
    if (typed) this.source.type(typed);
  }

  hasFocus() {
    return Boolean(this.source?.hasFocus());
  }

  set readOnly(value) {
    this.pending.readOnly = value;
    if (this.source) this.source.readOnly = value;
  }

  get readOnly() {
    return this.pending.readOnly;
  }

  // Puts the text in with a new history; keeps selection and scroll when
  // asked to. A render the typing asked for is no longer needed.
  /** @param {string} text @param {boolean} keep */
  setText(text, keep) {
    this.cancelRender();
    if (this.source) this.source.setText(text, keep);
    else this.pending.text = text;
  }

  // The caret's offset in the text (0 before the editor exists).
  caret() {
    return this.source ? this.source.caret() : 0;
  }

  // Selects from..to and brings it into view; with focus, the editor takes
  // it.
  /** @param {number} from @param {number} to @param {boolean} focus */
  select(from, to, focus) {
    if (!this.source) return;
    if (focus) this.source.focus();
    this.source.select(from, to);
  }

  // The caret goes to offset, whose line becomes the first one shown.
  /** @param {number} offset */
  startAt(offset) {
    this.source?.startAt(offset);
  }

  // The offset where the line at the top of the editor's view starts (0
  // before the editor exists).
  topOffset() {
    return this.source ? this.source.offsetAt(this.source.scroller.scrollTop) : 0;
  }

  // The length of the text the editor holds.
  length() {
    return this.source ? this.source.length : this.pending.text.length;
  }

  // The text the editor holds.
  text() {
    return this.source ? this.source.text() : this.pending.text;
  }

  /** @param {import("@codemirror/state").Text} doc */
  input(doc) {
    this.edited(() => doc.toString(), doc.length);
    this.cancelRender();
    if (!this.source?.composing) this.scheduleRender(renderDelay(doc.length));
  }

  /** @param {number} delay */
  scheduleRender(delay) {
    this.cancelRender();
    this.timer = setTimeout(() => {
      this.timer = 0;
      this.render();
    }, delay);
  }

  cancelRender() {
    clearTimeout(this.timer);
    this.timer = 0;
  }

  refresh() {
    const { session } = this;
    if (!session.hasDocument()) return;
    setText(this.dirtyLabel, session.dirty ? "未保存" : labelsOf(session.kind).editor);
  }
}

/** @param {(id: string) => HTMLElement} $ */
export const editorPaneElements = ($) => ({
  app: $("app"),
  pane: $("editor-pane"),
  host: $("editor-host"),
  dirtyLabel: $("editor-dirty"),
  editingBar: $("editing-bar"),
});

// Keys typed before the editor exists (its code loads with the first edit),
// kept to be typed into it: letters, Enter and Backspace, wherever focus is
// that takes no text of its own. An input method's keys are not kept.
class KeyCapture {
  /** @param {Document} page */
  constructor(page) {
    this.page = page;
    this.text = "";
    /** @param {KeyboardEvent} event */
    this.onKey = (event) => {
      if (event.isComposing || event.ctrlKey || event.metaKey || event.altKey) return;
      const target = event.target;
      if (target instanceof Element && target.closest("input, textarea, select, [contenteditable], dialog")) return;
      if (event.key.length === 1 || event.key === "Enter") this.text += event.key === "Enter" ? "\n" : event.key;
      else if (event.key === "Backspace") this.text = [...this.text].slice(0, -1).join("");
      else return;
      event.preventDefault();
      event.stopPropagation();
    };
    page.addEventListener("keydown", this.onKey, true);
  }

  // Stops keeping keys; returns what was typed.
  stop() {
    this.page.removeEventListener("keydown", this.onKey, true);
    return this.text;
  }
}
