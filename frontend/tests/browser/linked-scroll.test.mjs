/* global linePitch -- defined in the page by the test itself */
// Linked scrolling in Chromium, browser preview mode: with the editor shown,
// scrolling one side brings the other to the same block, the ends meet, the
// two sides do not answer each other's programmed scrolls, and the switch
// turns it off.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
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
  await page.evaluate(installLinePitch);
  await openLocalDocument(page, "long.md", text);
  await page.waitForFunction(() => !document.querySelector("#markdown .render-pending"), null, { timeout: 60000 });
  await page.click("#outline-close");
  await page.click("#edit-toggle");
  await page.waitForFunction(() => !document.getElementById("editor-resizer").hidden);
  // Every scroll event of both sides and every position written to them,
  // from here on.
  await page.evaluate(() => {
    window.__scrolls = { reader: 0, editor: 0 };
    window.__writes = { reader: 0, editor: 0 };
    for (const id of ["reader", "editor"]) {
      document.getElementById(id).addEventListener("scroll", () => window.__scrolls[id]++);
    }
    const { get, set } = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTop");
    Object.defineProperty(Element.prototype, "scrollTop", {
      configurable: true,
      get,
      set(value) {
        if (Object.hasOwn(window.__writes, this.id)) window.__writes[this.id]++;
        set.call(this, value);
      },
    });
  });
}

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
    const at = (id) => {
      const element = document.getElementById(id);
      return { top: element.scrollTop, max: element.scrollHeight - element.clientHeight };
    };
    return {
      reader: at("reader"),
      editor: at("editor"),
      scrolls: { ...window.__scrolls },
      writes: { ...window.__writes },
    };
  });

// The reader's scroll position that puts the heading of section k at its top.
const headingTop = (page, k) =>
  page.evaluate((id) => {
    const reader = document.getElementById("reader");
    const heading = document.getElementById(id) ?? document.getElementById(`md-${id}`);
    return heading.getBoundingClientRect().top - reader.getBoundingClientRect().top + reader.scrollTop;
  }, `section-${k}`);

// The editor's scroll position that puts the source line of section k's
// heading at the top of its text.
const headingLine = (page, k) => page.evaluate((line) => line * linePitch(), k * LINES_PER_SECTION);

// The height of one line of the editor, as its layout keeps it: in 64ths of
// a pixel, which over thousands of lines adds up to more than a line.
function installLinePitch() {
  window.linePitch = () =>
    Math.round(parseFloat(getComputedStyle(document.getElementById("editor")).lineHeight) * 64) / 64;
}

const scrollTo = (page, id, top) =>
  page.evaluate(([element, value]) => {
    document.getElementById(element).scrollTop = value;
  }, [id, top]);

describe("linked scrolling", () => {
  it("brings the editor to the source line of the heading scrolled to in the preview, and back", async () => {
    const { page, errors } = await preview.openPage({ width: 1000, height: 700 });
    await openEditing(page);
    for (const k of [5, 23, 41]) {
      await scrollTo(page, "reader", await headingTop(page, k));
      await settle(page);
      const expected = await headingLine(page, k);
      const { editor } = await positions(page);
      assert.ok(Math.abs(editor.top - expected) <= 2, `section ${k}: editor at ${editor.top}, its heading at ${expected}`);
    }
    for (const k of [12, 30]) {
      await scrollTo(page, "editor", await headingLine(page, k));
      await settle(page);
      const expected = await headingTop(page, k);
      const { reader } = await positions(page);
      assert.ok(Math.abs(reader.top - expected) <= 2, `section ${k}: reader at ${reader.top}, its heading at ${expected}`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("answers the latest of the scrolls made while a long text is measured", async () => {
    // Long enough that measuring it takes several turns of the event loop.
    const sections = 3000;
    const text = Array.from(
      { length: sections },
      (_, k) => `## Section ${k}\n\nfirst line ${k}\nsecond line ${k}\nthird line ${k}\n`,
    ).join("\n");
    const { page, errors } = await preview.openPage({ width: 1000, height: 700 });
    await openEditing(page, text);
    const tops = [];
    for (const k of [700, 1500, 2200]) tops.push(await headingTop(page, k));
    await page.evaluate(async (list) => {
      const reader = document.getElementById("reader");
      for (const top of list) {
        reader.scrollTop = top;
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      }
      await new Promise((resolve) => {
        const wait = () => (document.getElementById("editor").scrollTop > 0 ? resolve() : setTimeout(wait, 10));
        wait();
      });
    }, tops);
    await settle(page);
    const { editor, writes } = await positions(page);
    const expected = await headingLine(page, 2200);
    assert.ok(Math.abs(editor.top - expected) <= 2, `editor at ${editor.top}, section 2200 at ${expected}`);
    // At most once per scroll of the reader.
    assert.ok(writes.editor >= 1 && writes.editor <= tops.length, `${writes.editor} writes`);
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

  it("measures the editor's text again after an edit", async () => {
    const { page } = await preview.openPage({ width: 1000, height: 700 });
    await openEditing(page);
    const k = 20;
    await scrollTo(page, "reader", await headingTop(page, 10));
    await settle(page);
    // Ten line breaks put before the text, with no render after them: the
    // blocks keep their offsets, each now ten characters short of its
    // heading, inside the line "third line" of the section before; ten new
    // lines above that give line 6k − 2 + 10. The map of the old text
    // would still say line 6k.
    await page.evaluate(() => {
      const editor = document.getElementById("editor");
      editor.value = "\n".repeat(10) + editor.value;
      editor.dispatchEvent(new Event("input"));
    });
    await scrollTo(page, "reader", await headingTop(page, k));
    await settle(page);
    const expected = (k * LINES_PER_SECTION - 2 + 10) * (await page.evaluate(() => linePitch()));
    const { editor } = await positions(page);
    assert.ok(Math.abs(editor.top - expected) <= 2, `editor at ${editor.top}, expected ${expected}`);
    await page.close();
  });

  it("measures the text again when the editor's width changes", async () => {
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
      await page.evaluate(() => {
        document.getElementById("editor-pane").hidden = false;
        document.getElementById("app").classList.add("is-editing");
      });
      await page.waitForFunction(() => !document.getElementById("editor-resizer").hidden);
      return page;
    };
    const wide = await open("0.6");
    const atWide = await editorTopAt(wide, 25);
    // Narrower by four steps: the map built at the old width must go.
    await wide.focus("#editor-resizer");
    for (let i = 0; i < 4; i++) await wide.keyboard.press("ArrowLeft");
    await settle(wide);
    await scrollTo(wide, "reader", 0);
    await settle(wide);
    const afterResize = await editorTopAt(wide, 25);
    const narrow = await open("0.5");
    const fresh = await editorTopAt(narrow, 25);
    assert.ok(Math.abs(afterResize - fresh) <= 2, `after the resize ${afterResize}, on a fresh page ${fresh}`);
    assert.ok(fresh - atWide > 50, `narrower ${fresh}, wider ${atWide}`);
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
    await settle(page);
    assert.ok(Math.abs((await positions(page)).editor.top - (await headingLine(page, 25))) <= 2);
    await page.close();
  });
});
