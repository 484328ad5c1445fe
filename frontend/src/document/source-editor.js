// The Markdown source editor: a view that keeps only the lines near the
// view in the page, so typing costs the same at any length. Loaded as a
// chunk of its own on the first edit; the editor pane is its one user.
import { history, historyKeymap, defaultKeymap } from "@codemirror/commands";
import { Compartment, EditorSelection, EditorState } from "@codemirror/state";
import { EditorView, keymap, placeholder } from "@codemirror/view";
import { markdownHighlighting } from "./source-highlight.js";

export const PLACEHOLDER = "# 从一个想法开始";
export const EDITOR_LABEL = "Markdown 源文";
// What Tab inserts: the editor indents by two spaces.
export const INDENT = "  ";

// Tab puts two spaces where the caret is (replacing a selection), as the
// plain editor did; Shift+Tab is left to move focus on.
/** @param {EditorView} view */
function insertIndent(view) {
  if (view.state.readOnly) return true;
  view.dispatch(view.state.replaceSelection(INDENT), { scrollIntoView: true, userEvent: "input" });
  return true;
}

/**
 * @typedef {object} SourceEditorOptions
 * @property {HTMLElement} parent where the editor goes
 * @property {string} text
 * @property {(view: EditorView) => void} changed the user changed the text
 * @property {(composing: boolean) => void} composition an input method started or ended
 * @property {() => void} scrolled
 */

export class SourceEditor {
  /** @param {SourceEditorOptions} options */
  constructor({ parent, text, changed, composition, scrolled }) {
    this.readOnlyFlag = new Compartment();
    this.extensions = [
      EditorState.lineSeparator.of("\n"),
      EditorState.tabSize.of(2),
      this.readOnlyFlag.of(EditorState.readOnly.of(false)),
      history(),
      keymap.of([{ key: "Tab", run: insertIndent }, ...historyKeymap, ...defaultKeymap]),
      markdownHighlighting,
      EditorView.lineWrapping,
      placeholder(PLACEHOLDER),
      EditorView.contentAttributes.of({
        id: "editor",
        "aria-label": EDITOR_LABEL,
        // Said outright: checkers take only a tab index as the sign that
        // the editor's scrolling area holds something to focus.
        tabindex: "0",
        spellcheck: "false",
        autocapitalize: "off",
        autocomplete: "off",
        autocorrect: "off",
        "aria-multiline": "true",
      }),
      EditorView.updateListener.of((update) => {
        // A new text put in by the page replaces the state and is no update.
        if (update.docChanged) changed(update.view);
      }),
      EditorView.domEventHandlers({
        compositionstart: () => {
          composition(true);
          return false;
        },
        compositionend: () => {
          composition(false);
          return false;
        },
        scroll: () => {
          scrolled();
          return false;
        },
      }),
    ];
    this.view = new EditorView({ parent, state: this.state(text, EditorSelection.cursor(0)) });
  }

  /** @param {string} text @param {EditorSelection | import("@codemirror/state").SelectionRange} selection */
  state(text, selection) {
    return EditorState.create({ doc: text, selection, extensions: this.extensions });
  }

  get composing() {
    return this.view.composing;
  }

  text() {
    return this.view.state.doc.toString();
  }

  get length() {
    return this.view.state.doc.length;
  }

  // Puts a new text in with a new history; kept, the selection (cut to the
  // new length) and the scroll position stay.
  /** @param {string} text @param {boolean} keep */
  setText(text, keep) {
    const { view } = this;
    const end = text.length;
    const old = view.state.selection.main;
    const selection = keep
      ? EditorSelection.single(Math.min(old.anchor, end), Math.min(old.head, end))
      : EditorSelection.cursor(0);
    const scrollTop = view.scrollDOM.scrollTop;
    view.setState(this.state(text, selection));
    view.scrollDOM.scrollTop = keep ? scrollTop : 0;
  }

  set readOnly(value) {
    this.view.dispatch({ effects: this.readOnlyFlag.reconfigure(EditorState.readOnly.of(value)) });
  }

  get readOnly() {
    return this.view.state.readOnly;
  }

  focus() {
    this.view.focus();
  }

  // Types text at the caret, as the keys would have: one step of the
  // history, refused while read-only.
  /** @param {string} text */
  type(text) {
    const { view } = this;
    if (view.state.readOnly) return;
    view.dispatch(view.state.replaceSelection(text), { userEvent: "input.type", scrollIntoView: true });
  }

  hasFocus() {
    return this.view.hasFocus;
  }

  caret() {
    return this.view.state.selection.main.head;
  }

  /** @param {number} from @param {number} to */
  select(from, to) {
    this.view.dispatch({ selection: EditorSelection.single(from, to), effects: EditorView.scrollIntoView(from, { y: "center" }) });
  }

  // The caret goes to offset, whose line becomes the first one shown (the
  // first line shows with the space above it).
  /** @param {number} offset */
  startAt(offset) {
    const at = Math.min(Math.max(0, offset), this.length);
    const first = at <= this.view.state.doc.line(1).to;
    this.view.dispatch({
      selection: EditorSelection.cursor(at),
      effects: first ? [] : EditorView.scrollIntoView(at, { y: "start", yMargin: 0 }),
    });
    if (first) this.view.scrollDOM.scrollTop = 0;
  }

  // Puts the top of offset's line `above` pixels above the top of the view,
  // once the editor has drawn and measured that line.
  /** @param {number} offset @param {number} above */
  scrollToLine(offset, above) {
    const at = Math.min(Math.max(0, offset), this.length);
    this.view.dispatch({ effects: EditorView.scrollIntoView(at, { y: "start", yMargin: this.glyphInset() - above }) });
  }

  // How far below its line's top a character's box starts: the editor
  // scrolls to characters, the page places lines.
  glyphInset() {
    const { view } = this;
    const from = view.visibleRanges[0]?.from ?? 0;
    const box = view.coordsAtPos(from, 1);
    if (!box) return 0;
    return Math.max(0, box.top - (view.lineBlockAt(from).top + view.documentTop));
  }

  get scroller() {
    return this.view.scrollDOM;
  }

  // Where the document's top is in the scroller's content.
  documentOffset() {
    const scroller = this.view.scrollDOM;
    return this.view.documentTop - scroller.getBoundingClientRect().top + scroller.scrollTop;
  }

  // The top of offset's line in the scroller's content, by the editor's
  // own heights (estimated for lines it has not drawn).
  /** @param {number} offset */
  lineTop(offset) {
    const at = Math.min(Math.max(0, offset), this.length);
    return this.view.lineBlockAt(at).top + this.documentOffset();
  }

  // The offset at a height of the scroller's content: the start of the line
  // there.
  /** @param {number} y */
  offsetAt(y) {
    return this.view.lineBlockAtHeight(y - this.documentOffset()).from;
  }
}
