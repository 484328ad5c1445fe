// The source editor in the real app, as the end-to-end tests read and place
// it: its text and caret through the editor's view behind #editor (the view
// hangs on that element, where the editor's own package finds it too).
import { waitFor } from "./harness.mjs";

const VIEW = 'document.getElementById("editor")?.cmTile?.root?.view';

// The editor's text, or null while there is no editor.
export const editorValue = (session) => session.execute(`const v = ${VIEW}; return v ? v.state.doc.toString() : null`);

// Resolves once the editor exists and holds the focus.
export const editorFocused = (session) =>
  waitFor(() => session.execute(`const v = ${VIEW}; return Boolean(v) && v.hasFocus`), { what: "the focused editor" });

// Puts the caret at the end of the text.
export const caretToEnd = (session) =>
  session.execute(`const v = ${VIEW}; v.dispatch({ selection: { anchor: v.state.doc.length } }); return null;`);

// The number (from 1) of the caret's line, and of the first line in view.
export const editorLines = (session) =>
  session.execute(`const v = ${VIEW};
    const s = v.scrollDOM;
    const documentTop = v.documentTop - s.getBoundingClientRect().top + s.scrollTop;
    const top = v.lineBlockAtHeight(s.scrollTop - documentTop + 1);
    return { caret: v.state.doc.lineAt(v.state.selection.main.head).number, top: v.state.doc.lineAt(top.from).number };`);
