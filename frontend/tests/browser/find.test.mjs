// The find bar in browser preview mode: marks across element boundaries,
// stepping, the typing delay, searching again after late passes, and an
// article left as it was.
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

const count = (page) => page.$eval("#find-count", (element) => element.textContent);
const articleHtml = (page) => page.$eval("#markdown", (element) => element.innerHTML);

// Each search the bar starts and each input event, in the order they came.
const recordSearches = (page) =>
  page.evaluate(() => {
    window.__findLog = [];
    const bar = document.getElementById("find-bar");
    bar.addEventListener("find-search", (event) => window.__findLog.push(`search ${event.detail.query}`));
    document.getElementById("find-input").addEventListener("input", (event) => window.__findLog.push(`input ${event.target.value}`));
  });
const findLog = (page) => page.evaluate(() => window.__findLog);

// The marks of each match, by their text and whether they are current.
const groups = (page) =>
  page.$$eval("#markdown mark.search-hit", (marks) =>
    marks.map((mark) => ({
      text: mark.textContent,
      inside: mark.parentElement.tagName,
      current: mark.classList.contains("search-current"),
    })),
  );

async function openWith(text) {
  const { page, errors } = await preview.openPage();
  await openLocalDocument(page, "find.md", text);
  await page.click("#find-toggle");
  await recordSearches(page);
  return { page, errors };
}

async function typeAndWait(page, text) {
  await page.keyboard.type(text);
  await page.waitForFunction(
    (typed) => window.__findLog.at(-1) === `search ${typed}` && !document.getElementById("find-count").textContent.endsWith("…"),
    text.toLowerCase(),
  );
}

describe("find in the preview", () => {
  it("marks a match across emphasis as two marks that move together, cycles with Enter and leaves the article as it was", async () => {
    const { page, errors } = await openWith("a**b**c abc\n");
    const before = await articleHtml(page);
    await typeAndWait(page, "bc");
    assert.equal(await count(page), "1 / 2");
    assert.deepEqual(await groups(page), [
      { text: "b", inside: "STRONG", current: true },
      { text: "c", inside: "P", current: true },
      { text: "bc", inside: "P", current: false },
    ]);
    const seen = [];
    for (let i = 0; i < 2; i++) {
      await page.keyboard.press("Enter");
      seen.push([await count(page), (await groups(page)).map((mark) => mark.current)]);
    }
    assert.deepEqual(seen, [
      ["2 / 2", [false, false, true]],
      ["1 / 2", [true, true, false]],
    ]);
    await page.keyboard.press("Shift+Enter");
    assert.equal(await count(page), "2 / 2");
    await page.keyboard.press("Escape");
    assert.equal(await page.$eval("#find-bar", (element) => element.hidden), true);
    assert.equal(await articleHtml(page), before);
    assert.equal(await page.$eval("#markdown p", (p) => p.childNodes.length), 3);
    assert.equal(await page.evaluate(() => document.activeElement.id), "find-toggle");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("searches once when typing stops, for the whole text typed, and chooses the first match", async () => {
    const { page } = await openWith("# Notes\n\nab abc, AB and b.\n");
    await page.keyboard.type("ab", { delay: 30 });
    await page.waitForFunction(() => window.__findLog.some((line) => line.startsWith("search")));
    // Long enough for a second search to have come, had there been one.
    await page.waitForTimeout(400);
    assert.deepEqual(await findLog(page), ["input a", "input ab", "search ab"]);
    assert.equal(await count(page), "1 / 3");
    assert.equal((await groups(page))[0].current, true);
    assert.equal(await page.$eval('#find-scope option[value="source"]', (option) => option.disabled), true);
    await page.close();
  });

  it("shows no match, then the prompt once the input is emptied", async () => {
    const { page } = await openWith("alpha beta\n");
    await typeAndWait(page, "zeta");
    assert.equal(await count(page), "无匹配");
    assert.equal(await page.$eval("#find-next", (button) => button.disabled), true);
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Backspace");
    await page.waitForFunction(() => document.getElementById("find-count").textContent === "输入关键词");
    assert.deepEqual(await groups(page), []);
    await page.close();
  });

  it("finds again when a late pass rewrites marked text, keeping the chosen match", async () => {
    const { page, errors } = await openWith("```text\nconst needle = 1;\n```\n\nA needle here, a NEEDLE there.\n");
    await typeAndWait(page, "needle");
    await page.keyboard.press("Enter");
    assert.equal(await count(page), "2 / 3");
    // As highlighting does: the code's markup is replaced, then the article
    // says so.
    await page.evaluate(() => {
      const code = document.querySelector("#markdown pre code");
      code.innerHTML = '<span class="hljs-keyword">const</span> needle = 1;';
      window.__findLog.length = 0;
      document.getElementById("markdown").dispatchEvent(new Event("highlighted"));
    });
    await page.waitForFunction(() => document.querySelector("#markdown pre code mark.search-hit"));
    assert.deepEqual(await findLog(page), ["search needle"]);
    assert.equal(await count(page), "2 / 3");
    assert.equal((await groups(page)).filter((mark) => mark.current).length, 1);
    assert.equal(await page.$eval("#markdown mark.search-current", (mark) => mark.parentElement.tagName), "P");
    await page.keyboard.press("Escape");
    assert.equal(
      await page.$eval("#markdown pre code", (code) => code.innerHTML),
      '<span class="hljs-keyword">const</span> needle = 1;',
    );
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("counts a long article's matches in steps, marks only what is in the page, and undoes every mark", async () => {
    const text = Array.from({ length: 1500 }, (_, i) => `Paragraph ${i} holds the *mar*ker once.`).join("\n\n");
    const { page, errors } = await openWith(text);
    await page.waitForFunction(() => !document.querySelector("#markdown .render-pending"));
    const paragraphsHtml = () => page.$$eval("#markdown p", (list) => list.map((p) => p.outerHTML));
    const before = await paragraphsHtml();
    await page.evaluate(() => {
      // Every look at the clock finds a slice's time up, so the count comes
      // in steps on any machine, however fast.
      const real = performance.now.bind(performance);
      let skew = 0;
      window.__realNow = real;
      performance.now = () => real() + (skew += 50);
      window.__counts = [];
      const count = document.getElementById("find-count");
      new MutationObserver(() => window.__counts.push(count.textContent)).observe(count, { childList: true, subtree: true, characterData: true });
    });
    await typeAndWait(page, "MARKER");
    assert.equal(await count(page), "1 / 1500");
    const counts = await page.evaluate(() => window.__counts);
    assert.ok(counts.some((shown) => shown.endsWith("…")), counts.join(" "));
    await page.evaluate(() => {
      performance.now = window.__realNow;
    });
    // Two marks a match (the match crosses the emphasis), for the paragraphs
    // in the page only.
    const paragraphs = await page.$$eval("#markdown p", (list) => list.length);
    assert.ok(paragraphs < 1500, `${paragraphs} paragraphs in the page`);
    assert.equal(await page.$$eval("#markdown mark.search-hit", (marks) => marks.length), 2 * paragraphs);
    // The last match is out of the page: stepping to it brings it in, marked.
    await page.keyboard.press("Shift+Enter");
    assert.equal(await count(page), "1500 / 1500");
    await page.waitForFunction(() =>
      [...document.querySelectorAll("#markdown mark.search-current")].some((mark) => mark.closest("p")?.textContent.startsWith("Paragraph 1499 ")),
    );
    await page.keyboard.press("Escape");
    assert.equal(await page.$$eval("#markdown mark", (marks) => marks.length), 0);
    // Back at the top, the paragraphs are as they were.
    await page.evaluate(() => {
      document.getElementById("reader").scrollTop = 0;
    });
    await page.waitForFunction(() => document.querySelector("#markdown p")?.textContent.startsWith("Paragraph 0 "));
    const after = await paragraphsHtml();
    assert.ok(after.length > 0);
    assert.deepEqual(after, before.slice(0, after.length));
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("opens on the next-match shortcut and steps on the next press", async () => {
    const { page } = await openWith("one two one\n");
    await typeAndWait(page, "one");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+G");
    assert.equal(await page.$eval("#find-bar", (element) => element.hidden), false);
    assert.equal(await count(page), "2 处匹配");
    await page.keyboard.press("Control+G");
    assert.equal(await count(page), "1 / 2");
    await page.keyboard.press("Control+Shift+G");
    assert.equal(await count(page), "2 / 2");
    await page.close();
  });
});
