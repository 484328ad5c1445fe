// The source editor as tests read it: its text, selection and read-only
// state, through the editor's view behind the #editor surface (the view hangs
// on the surface's element; the editor's own package finds it the same way).
// Each helper runs in the page, so each names the view itself.

// Resolves once the editor exists (it loads with the first edit).
export const editorReady = (page) =>
  page.waitForFunction(() => Boolean(document.getElementById("editor")?.cmTile?.root?.view));

// The editor's text, once the editor exists.
export async function editorValue(page) {
  await editorReady(page);
  return page.evaluate(() => document.getElementById("editor").cmTile.root.view.state.doc.toString());
}

export const editorSelection = (page) =>
  page.evaluate(() => {
    const range = document.getElementById("editor").cmTile.root.view.state.selection.main;
    return [range.from, range.to];
  });

export const setEditorSelection = (page, from, to = from) =>
  page.evaluate(
    ([anchor, head]) => document.getElementById("editor").cmTile.root.view.dispatch({ selection: { anchor, head } }),
    [from, to],
  );

export const editorReadOnly = (page) =>
  page.evaluate(() => document.getElementById("editor").cmTile.root.view.state.readOnly);

// The number (from 1) of the line at the top of the editor's view.
export const editorTopLine = (page) =>
  page.evaluate(() => {
    const view = document.getElementById("editor").cmTile.root.view;
    const scroller = view.scrollDOM;
    const documentTop = view.documentTop - scroller.getBoundingClientRect().top + scroller.scrollTop;
    const block = view.lineBlockAtHeight(scroller.scrollTop - documentTop + 1);
    return view.state.doc.lineAt(block.from).number;
  });

// The number (from 1) of the caret's line.
export const editorCaretLine = (page) =>
  page.evaluate(() => {
    const view = document.getElementById("editor").cmTile.root.view;
    return view.state.doc.lineAt(view.state.selection.main.head).number;
  });

// Puts text at the end of the editor as a change of the editor's own, which
// a read-only editor still takes: for text that reaches it while the page
// holds it read-only.
export const insertAtEnd = (page, text) =>
  page.evaluate((inserted) => {
    const view = document.getElementById("editor").cmTile.root.view;
    view.dispatch({ changes: { from: view.state.doc.length, insert: inserted } });
  }, text);

// Starts editing with the toolbar's button and waits for the editor to hold
// the caret.
export async function startEditing(page) {
  await page.click("#edit-toggle");
  await editorReady(page);
  await page.waitForFunction(() => document.activeElement?.id === "editor");
}

// An input method's composition, as Chromium's input layer delivers it: each
// step of the composing text, then the committed text.
export async function compose(page, steps, committed) {
  const session = await page.context().newCDPSession(page);
  for (const step of steps) {
    await session.send("Input.imeSetComposition", { text: step, selectionStart: step.length, selectionEnd: step.length });
  }
  return {
    commit: async () => {
      await session.send("Input.insertText", { text: committed });
      await session.detach();
    },
  };
}
