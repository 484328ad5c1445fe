// The source editor in the real app, driven by keys through the X server as
// a user's are: typing, undo and redo by their keys and from the menu bar,
// editing that starts at the chapter being read and ends at the caret's, and
// a preview that keeps the end in view while the user types there.
import assert from "node:assert/strict";
import { access } from "node:fs/promises";
import { after, afterEach, before, describe, it } from "node:test";

import { editorFocused, editorLines, editorValue } from "./editor.mjs";
import { Desktop, Session, binary, keysTo, sleep, titleFor, waitFor, windowTitled } from "./harness.mjs";

// Chapters of about 1.2 KiB each: a heading, a blank line, a paragraph and a
// blank line, so chapter k's heading is line 4k − 3.
const CHAPTERS = 90;
const chapters = Array.from(
  { length: CHAPTERS },
  (_, i) => `## 第${i + 1}章\n\n${`第${i + 1}章的正文，安静地读下去。`.repeat(40)}\n`,
).join("\n");
const headingLine = (k) => 4 * k - 3;

describe("the source editor in the app", { timeout: 300_000 }, () => {
  let desktop, driver, session, main;
  const xdotool = (...args) => desktop.run("xdotool", args);
  const press = (...keys) => keysTo(desktop, main).press(...keys);
  const typeKeys = (text) => keysTo(desktop, main).type(text);
  const js = (script, args) => session.execute(script, args);
  const clickId = async (id) => {
    const [element] = await session.findAll(`#${id}`);
    assert.ok(element, `#${id} is in the page`);
    await session.click(element);
  };
  const open = async (name, text) => {
    const file = await desktop.writeDocument(name, text);
    session = await Session.create(driver.url, [file]);
    main = await windowTitled(desktop, titleFor(name));
    await waitFor(() => js("return !document.getElementById('document-shell').hidden"), { what: "the document" });
    return file;
  };
  const valueIs = (expected, what) => waitFor(async () => (await editorValue(session)) === expected, { what });

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    driver = await desktop.startDriver();
  });

  afterEach(async () => {
    await session?.delete();
    session = undefined;
  });

  after(async () => {
    await desktop?.stop();
  });

  it("undoes and redoes typing with Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y, and from the Edit menu", async (t) => {
    await open("undo.md", "first line\n");
    await clickId("edit-toggle");
    await editorFocused(session);
    await press("ctrl+End");
    await typeKeys("abc");
    await valueIs("first line\nabc", "the typed letters");
    await press("ctrl+z");
    await valueIs("first line\n", "the typing undone by Ctrl+Z");
    await press("ctrl+shift+z");
    await valueIs("first line\nabc", "the typing redone by Ctrl+Shift+Z");
    await press("ctrl+z");
    await valueIs("first line\n", "the typing undone again");
    await press("ctrl+y");
    await valueIs("first line\nabc", "the typing redone by Ctrl+Y");

    // 编辑 → 撤销: the menu bar opens with F10; the Edit menu is the third,
    // its first item undoes.
    await press("F10");
    await sleep(300);
    await xdotool("key", "Right", "Right", "Down", "Return");
    t.diagnostic(`screenshot: ${await desktop.screenshot("editor-undo-menu.png")}`);
    await valueIs("first line\n", "the typing undone from the menu");
    assert.equal(await js("return document.getElementById('editor-dirty').textContent"), "已保存");
  });

  it("opens the editor at the chapter being read, and the preview at the caret's chapter", async () => {
    await open("chapters.md", chapters);
    // The reader goes to chapter 40 through the outline.
    const link = await waitFor(async () => (await session.findAll('#outline-items a[data-heading="md-第40章"]'))[0], {
      what: "chapter 40 in the outline",
    });
    await session.click(link);
    await waitFor(
      () =>
        js(`const heading = document.getElementById("md-第40章");
          if (!heading) return false;
          const top = heading.getBoundingClientRect().top - document.getElementById("reader").getBoundingClientRect().top;
          return top >= -2 && top < 80;`),
      { what: "chapter 40 at the top", timeout: 8000 },
    );
    await clickId("edit-toggle");
    await editorFocused(session);
    // The heading is at the top, or (when the preview settles after the
    // editor opened and the editor follows it) a line or two below it.
    let lines;
    const nearTop = ({ top }) => top <= headingLine(40) && headingLine(40) - top <= 2;
    await waitFor(async () => nearTop((lines = await editorLines(session))), {
      what: "the editor at chapter 40's heading",
    }).catch((error) => {
      throw new Error(`${error.message}; the editor shows ${JSON.stringify(lines)}, chapter 40 is line ${headingLine(40)}`);
    });
    assert.equal((await editorLines(session)).caret, headingLine(40));

    // The caret moves on to chapter 60's paragraph; leaving editing shows it.
    await js(`const v = document.getElementById("editor").cmTile.root.view;
      v.dispatch({ selection: { anchor: v.state.doc.line(${headingLine(60) + 2}).from + 3 }, scrollIntoView: true });
      return null;`);
    await clickId("edit-toggle");
    await waitFor(
      () =>
        js(`const reader = document.getElementById("reader").getBoundingClientRect();
          const paragraph = document.getElementById("md-第60章")?.nextElementSibling?.getBoundingClientRect();
          return Boolean(paragraph) && paragraph.top >= reader.top - 2 && paragraph.top <= reader.top + 80;`),
      { what: "chapter 60's paragraph, where the caret is, at the top of the preview" },
    );
  });

  it("keeps the end of the preview in view while typing at the end", async (t) => {
    await open("ending.md", chapters);
    await clickId("edit-toggle");
    await editorFocused(session);
    await press("ctrl+End");
    await press("Return", "Return");
    await typeKeys("the very last words");
    await waitFor(async () => (await editorValue(session))?.endsWith("the very last words"), { what: "the typed words" });
    t.diagnostic(`screenshot: ${await desktop.screenshot("editor-typing-at-end.png")}`);
    await waitFor(
      () =>
        js(`const article = document.getElementById("markdown");
          const last = [...article.querySelectorAll("p")].at(-1);
          if (!last || !last.textContent.includes("the very last words")) return false;
          const box = last.getBoundingClientRect();
          const view = document.getElementById("reader").getBoundingClientRect();
          return box.bottom <= view.bottom + 1 && box.top >= view.top - 1;`),
      { what: "the new last paragraph in the preview's view" },
    );
  });
});
