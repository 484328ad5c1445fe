// Find in the source editor, in Chromium on the bare page with a find bar
// mounted beside the article: the match selected in the editor's own text
// and the editor scrolled in proportion to where it lies.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openSession } from "../../bench/harness/session.mjs";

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

// Fills the editor, opens the bar on the source and types the query.
async function searchSource(text, query) {
  await page.evaluate((t) => {
    document.getElementById("editor").value = t;
    window.nolu.find.bar.close();
    window.nolu.find.bar.open();
    const scope = document.getElementById("find-scope");
    scope.value = "source";
    scope.dispatchEvent(new Event("change"));
  }, text);
  await page.keyboard.type(query);
  await page.waitForFunction((q) => {
    const shown = document.getElementById("find-count").textContent;
    return document.getElementById("find-input").value === q && /\d+ \/ \d+|无匹配/.test(shown);
  }, query);
}

const selection = () =>
  page.$eval("#editor", (editor) => ({
    start: editor.selectionStart,
    text: editor.value.slice(editor.selectionStart, editor.selectionEnd),
    focused: document.activeElement === editor,
    scrollTop: editor.scrollTop,
    expected:
      (editor.selectionStart / Math.max(1, editor.value.length)) * Math.max(0, editor.scrollHeight - editor.clientHeight),
  }));

describe("find in the source", () => {
  it("selects a match near the end of a long text after letters that grow in lower case, and scrolls the editor in proportion", async () => {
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
    assert.ok(first.scrollTop > 0);
    assert.ok(Math.abs(first.scrollTop - first.expected) <= 1, `${first.scrollTop} against ${first.expected}`);
    await page.evaluate(() => window.nolu.find.bar.nextMatch());
    assert.equal(await count(), "2 / 2");
    assert.deepEqual(
      await selection().then(({ start, text: selected }) => [start, selected]),
      [text.lastIndexOf("needle"), "needle"],
    );
    assert.equal(await page.$eval("#markdown", (article) => article.querySelectorAll("mark").length), 0);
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
