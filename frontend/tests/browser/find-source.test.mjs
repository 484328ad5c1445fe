// Find in the source editor, in Chromium on the bare page with a find bar
// mounted beside the article: the match selected in the editor's own text
// and brought into the editor's view.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openSession } from "../../bench/harness/session.mjs";
import { editorSelection, editorValue } from "./editor.mjs";

let session;
let page;

before(async () => {
  session = await openSession();
  page = await session.page();
  await page.evaluate(() => window.nolu.mountFind({ editing: true }));
});

after(async () => {
  await session?.close();
});

const count = () => page.$eval("#find-count", (element) => element.textContent);

// Fills the editor (text null: leaves it as it is), opens the bar on the
// source and types the query; waits for the final count of the whole query
// (the counts of its first letters come before it).
async function searchSource(text, query) {
  await page.evaluate((t) => {
    if (t !== null) window.nolu.find.editor.setText(t, false);
    window.nolu.find.searches.length = 0;
    window.nolu.find.bar.close();
    window.nolu.find.bar.open();
    const scope = document.getElementById("find-scope");
    scope.value = "source";
    scope.dispatchEvent(new Event("change"));
  }, text);
  await page.keyboard.type(query);
  await page.waitForFunction(
    (q) => window.nolu.find.searches.some((search) => search.query === q.toLowerCase() && search.count !== null),
    query,
  );
}

// The selected text, whether the editor has focus, and whether the
// selection's start is inside the editor's view.
async function selection() {
  const [start, end] = await editorSelection(page);
  const text = (await editorValue(page)).slice(start, end);
  const { focused, shown } = await page.evaluate((at) => {
    const view = document.getElementById("editor").cmTile.root.view;
    const box = view.coordsAtPos(at);
    const frame = view.scrollDOM.getBoundingClientRect();
    return { focused: view.hasFocus, shown: Boolean(box) && box.top >= frame.top && box.bottom <= frame.bottom };
  }, start);
  return { start, text, focused, shown };
}

describe("find in the source", () => {
  it("selects a match near the end of a long text after letters that grow in lower case, and brings it into view", async () => {
    const lines = Array.from({ length: 400 }, (_, i) => `İİ line ${i} of İstanbul notes`);
    lines.push("İİİ the NEEDLE is here", "and one more needle");
    const text = lines.join("\n");
    await searchSource(text, "needle");
    assert.equal(await count(), "1 / 2");
    const first = await selection();
    assert.equal(first.start, text.indexOf("NEEDLE"));
    assert.equal(first.text, "NEEDLE");
    // Typing goes on in the bar, never over the selected text.
    assert.equal(first.focused, false);
    assert.equal(await page.evaluate(() => document.activeElement.id), "find-input");
    assert.equal(first.shown, true);
    await page.evaluate(() => window.nolu.find.bar.nextMatch());
    assert.equal(await count(), "2 / 2");
    assert.deepEqual(
      await selection().then(({ start, text: selected }) => [start, selected]),
      [text.lastIndexOf("needle"), "needle"],
    );
    assert.equal(await page.$eval("#markdown", (article) => article.querySelectorAll("mark").length), 0);
  });

  it("starts a new search at the line at the top of the editor's view, wrapping round to the start", async () => {
    const lines = Array.from({ length: 400 }, (_, i) => `line ${i} note`);
    const text = lines.join("\n");
    const CASES = [
      // line at the top, query, count, where the selection starts
      [200, "note", "201 / 400", text.indexOf("line 200 note") + "line 200 ".length],
      [380, "line 1", "1 / 111", text.indexOf("line 1 ")],
    ];
    for (const [line, query, expected, start] of CASES) {
      const top = text.indexOf(`line ${line} `);
      await page.evaluate(
        ([t, at]) => {
          window.nolu.find.bar.close();
          window.nolu.find.editor.setText(t, false);
          window.nolu.find.editor.startAt(at);
        },
        [text, top],
      );
      await page.waitForFunction((at) => window.nolu.find.editor.topOffset() === at, top);
      await searchSource(null, query);
      assert.equal(await count(), expected, `from line ${line}`);
      assert.equal((await selection()).start, start, `from line ${line}`);
    }
  });

  it("falls back to the preview when editing ends", async () => {
    await page.evaluate((t) => window.nolu.render(t), "needle in the preview");
    await searchSource("a needle in the source", "needle");
    assert.equal(await count(), "1 / 1");
    await page.evaluate(() => {
      window.nolu.find.editing = false;
      window.nolu.find.bar.refresh();
    });
    assert.equal(await page.$eval("#find-scope", (scope) => scope.value), "preview");
    assert.equal(await page.$eval('#find-scope option[value="source"]', (option) => option.disabled), true);
    assert.equal(await page.$$eval("#markdown mark.search-hit", (marks) => marks.length), 1);
    await page.evaluate(() => window.nolu.find.bar.close());
    assert.equal(await page.$eval("#markdown", (article) => article.innerHTML.includes("<mark")), false);
    await page.evaluate(() => (window.nolu.find.editing = true));
  });
});
