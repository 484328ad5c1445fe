// Linked scrolling in Chromium, browser preview mode: with the editor shown,
// scrolling one side brings the other to the same block, the ends meet, the
// two sides do not answer each other's programmed scrolls, and the switch
// turns it off.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { editorReady, editorTopLine } from "./editor.mjs";
import { openLocalDocument, startPreview } from "./preview.mjs";

let preview;

before(async () => {
  preview = await startPreview();
});

after(async () => {
  await preview?.close();
});

// Sections of six source lines each (heading, blank, three short lines of
// one paragraph, blank): lines short enough never to wrap in the editor.
const SECTIONS = 80;
const LINES_PER_SECTION = 6;
const DOCUMENT = Array.from(
  { length: SECTIONS },
  (_, k) => `## Section ${k}\n\nfirst line ${k}\nsecond line ${k}\nthird line ${k}\n`,
).join("\n");

async function openEditing(page, text = DOCUMENT) {
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.waitForSelector(".toolbar");
  await openLocalDocument(page, "long.md", text);
  await page.waitForFunction(() => !document.querySelector("#markdown .render-pending"), null, { timeout: 60000 });
  await page.click("#outline-close");
  await page.click("#edit-toggle");
  await editorReady(page);
  await page.waitForFunction(() => !document.getElementById("editor-resizer").hidden);
  await watchScrolls(page);
}

// Every scroll event of both sides and every position written to them, from
// here on; the editor's side is its view's scroller.
const watchScrolls = (page) =>
  page.evaluate(() => {
    window.__sides = { reader: document.getElementById("reader"), editor: document.querySelector("#editor-host .cm-scroller") };
    window.__scrolls = { reader: 0, editor: 0 };
    window.__writes = { reader: 0, editor: 0 };
    for (const [name, element] of Object.entries(window.__sides)) {
      element.addEventListener("scroll", () => window.__scrolls[name]++);
    }
    const sideOf = (element) => Object.keys(window.__sides).find((name) => window.__sides[name] === element);
    const { get, set } = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTop");
    Object.defineProperty(Element.prototype, "scrollTop", {
      configurable: true,
      get,
      set(value) {
        const side = sideOf(this);
        if (side) window.__writes[side]++;
        set.call(this, value);
      },
    });
  });

// Lets scroll events and what answers them run.
const settle = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        let frames = 4;
        const next = () => (--frames ? requestAnimationFrame(next) : setTimeout(resolve, 50));
        requestAnimationFrame(next);
      }),
  );

const positions = (page) =>
  page.evaluate(() => {
    const at = (name) => {
      const element = window.__sides[name];
      return { top: element.scrollTop, max: element.scrollHeight - element.clientHeight };
    };
    return {
      reader: at("reader"),
      editor: at("editor"),
      scrolls: { ...window.__scrolls },
      writes: { ...window.__writes },
    };
  });

// The reader's scroll position that puts the heading of section k at its
// top. A heading out of the page is brought in first, the way a reader gets
// there: by scrolling near it.
const headingTop = (page, k) =>
  page.evaluate(async (id) => {
    const reader = document.getElementById("reader");
    const find = () => document.getElementById(id) ?? document.getElementById(`md-${id}`);
    for (let tries = 0; !find() && tries < 50; tries++) {
      const headings = [...document.querySelectorAll("#markdown h2")];
      const number = (h) => Number(/\d+$/.exec(h.id)[0]);
      const want = Number(/\d+$/.exec(id)[0]);
      // Past the last heading in the page, or before the first: a view
      // further that way.
      const down = !headings.length || number(headings[headings.length - 1]) < want;
      reader.scrollTop += (down ? 1 : -1) * reader.clientHeight * 2;
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    }
    const heading = find();
    return heading.getBoundingClientRect().top - reader.getBoundingClientRect().top + reader.scrollTop;
  }, `section-${k}`);

// Scrolls the editor the way it scrolls itself to a line, so that the line
// is at the top once the editor has drawn it (a far jump of its scroll
// position lands on its estimated heights, which it corrects as it draws).
const showLine = (page, line) =>
  page.evaluate((n) => {
    const view = document.getElementById("editor").cmTile.root.view;
    view.dispatch({ effects: view.constructor.scrollIntoView(view.state.doc.line(n + 1).from, { y: "start", yMargin: 0 }) });
  }, line);

const scrollTo = (page, side, top) =>
  page.evaluate(([name, value]) => {
    window.__sides[name].scrollTop = value;
  }, [side, top]);

// Waits until the editor's top line is line (from 1): the editor gets there
// in steps as it draws. A line it never reaches fails with the one it shows.
const editorComesTo = async (page, line, what = `line ${line}`) => {
  const reached = await page
    .waitForFunction(
      (n) => {
        const view = document.getElementById("editor").cmTile.root.view;
        const scroller = view.scrollDOM;
        const documentTop = view.documentTop - scroller.getBoundingClientRect().top + scroller.scrollTop;
        const block = view.lineBlockAtHeight(scroller.scrollTop - documentTop + 1);
        return view.state.doc.lineAt(block.from).number === n;
      },
      line,
      { timeout: 15_000 },
    )
    .then(() => true, () => false);
  if (!reached) assert.equal(await editorTopLine(page), line, what);
};

describe("linked scrolling", () => {
  it("brings the editor to the source line of the heading scrolled to in the preview, and back", async () => {
    const { page, errors } = await preview.openPage({ width: 1000, height: 700 });
    await openEditing(page);
    for (const k of [5, 23, 41]) {
      await scrollTo(page, "reader", await headingTop(page, k));
      await editorComesTo(page, k * LINES_PER_SECTION + 1, `section ${k}`);
    }
    for (const k of [12, 30]) {
      await showLine(page, k * LINES_PER_SECTION);
      await editorComesTo(page, k * LINES_PER_SECTION + 1);
      await settle(page);
      // The editor shows its line a few pixels down (where the characters
      // start); the reader follows to within that.
      const expected = await headingTop(page, k);
      const { reader } = await positions(page);
      assert.ok(Math.abs(reader.top - expected) <= 6, `section ${k}: reader at ${reader.top}, its heading at ${expected}`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("answers the latest of quick scrolls through a long text", async () => {
    const sections = 3000;
    const text = Array.from(
      { length: sections },
      (_, k) => `## Section ${k}\n\nfirst line ${k}\nsecond line ${k}\nthird line ${k}\n`,
    ).join("\n");
    const { page, errors } = await preview.openPage({ width: 1000, height: 700 });
    await openEditing(page, text);
    // Quick scrolls, a frame apart, through a text most of which is out of
    // the page; the last puts a heading that came into the page at the top.
    const last = await page.evaluate(async () => {
      const reader = document.getElementById("reader");
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      for (const share of [0.3, 0.6, 0.9]) {
        reader.scrollTop = share * (reader.scrollHeight - reader.clientHeight);
        await frame();
      }
      const view = reader.getBoundingClientRect();
      const heading = [...document.querySelectorAll("#markdown h2")].find((h) => h.getBoundingClientRect().top > view.top + 50);
      reader.scrollTop += heading.getBoundingClientRect().top - view.top;
      const top = reader.scrollTop;
      await new Promise((resolve) => {
        const wait = () => (window.__sides.editor.scrollTop > 0 ? resolve() : setTimeout(wait, 10));
        wait();
      });
      return { section: Number(/\d+$/.exec(heading.id)[0]), top };
    });
    await settle(page);
    assert.ok(last.section > 2000, `section ${last.section}`);
    assert.equal(await page.$eval("#reader", (reader) => reader.scrollTop), last.top);
    assert.equal(await editorTopLine(page), last.section * LINES_PER_SECTION + 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("meets the other side's end at either end", async () => {
    const { page } = await preview.openPage({ width: 1000, height: 700 });
    await openEditing(page);
    let { reader, editor } = await positions(page);
    assert.ok(reader.max > 0 && editor.max > 0);
    await scrollTo(page, "reader", reader.max);
    await settle(page);
    ({ editor } = await positions(page));
    assert.ok(Math.abs(editor.top - editor.max) <= 1, `editor at ${editor.top} of ${editor.max}`);
    await scrollTo(page, "editor", 0);
    await settle(page);
    ({ reader } = await positions(page));
    assert.equal(reader.top, 0);
    await scrollTo(page, "editor", editor.max);
    await settle(page);
    ({ reader } = await positions(page));
    assert.ok(Math.abs(reader.top - reader.max) <= 1, `reader at ${reader.top} of ${reader.max}`);
    await page.close();
  });

  it("does not answer its own scrolls", async () => {
    const { page } = await preview.openPage({ width: 1000, height: 700 });
    await openEditing(page);
    const target = (await headingTop(page, 17)) + 37;
    await scrollTo(page, "reader", target);
    await settle(page);
    const first = await positions(page);
    assert.ok(first.editor.top > 0);
    // One scroll each, and one position written to each: the user's in the
    // reader, the program's in the editor, which is not answered.
    assert.deepEqual(first.scrolls, { reader: 1, editor: 1 });
    assert.deepEqual(first.writes, { reader: 1, editor: 1 });
    assert.ok(Math.abs(first.reader.top - target) < 1);
    await settle(page);
    assert.deepEqual(await positions(page), first);
    await page.close();
  });

  // After an edit above the view the editor keeps its lines in place with a
  // scroll of its own; when the reader is scrolled in the same frame, the
  // editor's scroll event comes first and must not pull the reader back.
  it("follows the reader after an edit, also when the editor's own scroll comes in the same frame, before and after the preview renders it", async () => {
    const { page } = await preview.openPage({ width: 1000, height: 700 });
    await openEditing(page);
    const k = 13;
    await scrollTo(page, "reader", await headingTop(page, 10));
    await editorComesTo(page, 10 * LINES_PER_SECTION + 1);
    await settle(page);
    const target = await headingTop(page, k);
    // A paragraph and a blank line put before the text: until the preview
    // renders them the blocks keep their offsets, each now 11 characters
    // short of its heading, inside the line before it; after the render the
    // heading is two lines further down. The preview's render of the edit
    // waits until the test lets it run: the timers the edit starts are held.
    await page.evaluate(async (top) => {
      const original = window.setTimeout;
      const held = [];
      window.setTimeout = (fn, delay, ...args) => {
        held.push(() => fn(...args));
        return original(() => {}, 2 ** 30);
      };
      try {
        document.getElementById("editor").cmTile.root.view.dispatch({ changes: { from: 0, insert: "inserted.\n\n" } });
      } finally {
        window.setTimeout = original;
      }
      window.__heldTimers = held;
      // The editor has measured and scrolled itself in this frame; its
      // scroll event comes with the next one, before the reader's.
      await new Promise((resolve) => requestAnimationFrame(resolve));
      document.getElementById("reader").scrollTop = top;
    }, target);
    // The heading's old offset is now in the line two above it.
    await editorComesTo(page, k * LINES_PER_SECTION + 1);
    assert.ok(Math.abs((await positions(page)).reader.top - target) < 1, "the reader stays where it was scrolled");
    await page.evaluate(() => window.__heldTimers.forEach((run) => run()));
    await scrollTo(page, "reader", 0);
    await page.waitForFunction(() => document.getElementById("markdown").textContent.startsWith("inserted."));
    await settle(page);
    await scrollTo(page, "reader", await headingTop(page, k));
    await editorComesTo(page, k * LINES_PER_SECTION + 3);
    await page.close();
  });

  it("follows the rows the lines wrap to when the editor's width changes", async () => {
    // Paragraphs on one long line each: how many rows they wrap to depends
    // on the editor's width.
    const text = Array.from(
      { length: 40 },
      (_, k) => `## Part ${k}\n\n${`words of part ${k} that wrap `.repeat(12 + (k % 5))}\n`,
    ).join("\n");
    const editorTopAt = async (page, k) => {
      const top = await page.evaluate((id) => {
        const reader = document.getElementById("reader");
        const heading = document.getElementById(id) ?? document.getElementById(`md-${id}`);
        return heading.getBoundingClientRect().top - reader.getBoundingClientRect().top + reader.scrollTop;
      }, `part-${k}`);
      await scrollTo(page, "reader", top);
      await settle(page);
      return (await positions(page)).editor.top;
    };
    const open = async (ratio) => {
      const { page } = await preview.openPage({ width: 1000, height: 700 });
      await page.evaluate((r) => {
        localStorage.clear();
        localStorage.setItem("nolu-editor-ratio", r);
      }, ratio);
      await page.reload();
      await page.waitForSelector(".toolbar");
      await openLocalDocument(page, "wrapped.md", text);
      await page.click("#edit-toggle");
      await editorReady(page);
      await page.waitForFunction(() => !document.getElementById("editor-resizer").hidden);
      await watchScrolls(page);
      return page;
    };
    // Part k's heading is line 4k + 1.
    const wide = await open("0.6");
    await editorTopAt(wide, 25);
    assert.equal(await editorTopLine(wide), 101);
    // Narrower by four steps: the lines wrap to more rows.
    await wide.focus("#editor-resizer");
    for (let i = 0; i < 4; i++) await wide.keyboard.press("ArrowLeft");
    await settle(wide);
    await scrollTo(wide, "reader", 0);
    await settle(wide);
    await editorTopAt(wide, 25);
    assert.equal(await editorTopLine(wide), 101);
    await editorTopAt(wide, 31);
    assert.equal(await editorTopLine(wide), 125);
    const narrow = await open("0.5");
    await editorTopAt(narrow, 31);
    assert.equal(await editorTopLine(narrow), 125);
    await wide.close();
    await narrow.close();
  });

  it("stays still while switched off, and follows again when switched on", async () => {
    const { page } = await preview.openPage({ width: 1000, height: 700 });
    await openEditing(page);
    const toggle = (on) =>
      page.evaluate((checked) => {
        const input = document.getElementById("linked-scroll");
        if (input.checked !== checked) input.click();
      }, on);
    await toggle(false);
    assert.equal(await page.evaluate(() => localStorage.getItem("nolu-linked-scroll")), "false");
    await scrollTo(page, "reader", await headingTop(page, 20));
    await settle(page);
    assert.equal((await positions(page)).editor.top, 0);
    await toggle(true);
    assert.equal(await page.evaluate(() => localStorage.getItem("nolu-linked-scroll")), "true");
    await scrollTo(page, "reader", await headingTop(page, 25));
    await editorComesTo(page, 25 * LINES_PER_SECTION + 1);
    await page.close();
  });
});
