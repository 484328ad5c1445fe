// Hostile and extreme documents in the built page (browser preview mode):
// article content never operates or covers the page, every document is
// shown (or its text in a fallback, with a notice), the page keeps
// answering, and an ordinary document renders normally afterwards.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch } from "./chromium.mjs";
import { serve } from "./static-server.mjs";
import {
  EXTREME_DOCUMENTS,
  ORDINARY,
  chromeUncovered,
  clickArticle,
  ordinaryShown,
  pageReachingDocument,
  pageState,
  shownDocument,
} from "../hostile-corpus.mjs";

const DIST = new URL("../../dist", import.meta.url).pathname;
const COUNTING = "统计中…";

let server;
let browser;
let page;
let chooserOpened = 0;
let opened = 0;

before(async () => {
  server = await serve(DIST);
  browser = await launch();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1000, height: 760 });
  page.on("filechooser", () => chooserOpened++);
  await page.goto(server.url);
  await page.waitForSelector(".toolbar");
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A generous bound: this is whether the page still answers, not how fast.
async function answers(what) {
  const answer = page.evaluate(() => new Promise((resolve) => setTimeout(() => resolve("alive"), 0)));
  const timeout = new Promise((resolve) => setTimeout(() => resolve("no answer"), 60_000));
  assert.equal(await Promise.race([answer, timeout]), "alive", `the page stopped answering: ${what}`);
}

async function open(text) {
  opened += 1;
  await page.setInputFiles("#file-input", {
    name: `extreme-${opened}.md`,
    mimeType: "text/markdown",
    buffer: Buffer.from(text),
  });
  await page.waitForFunction(
    ([name, counting]) =>
      document.getElementById("document-title").textContent.includes(name) &&
      !document.querySelector("#markdown .render-pending") &&
      document.getElementById("word-count").textContent !== counting,
    [`extreme-${opened}.md`, COUNTING],
    { timeout: 180_000 },
  );
}

async function checkInert(what) {
  const before = await page.evaluate(pageState);
  const chooser = chooserOpened;
  const clicked = await page.evaluate(clickArticle);
  await page.waitForTimeout(300);
  await answers(what);
  assert.equal(await page.evaluate(pageState), before, `${what}: a page control changed`);
  assert.equal(chooserOpened, chooser, `${what}: the file dialog opened`);
  const chrome = await page.evaluate(chromeUncovered);
  assert.deepEqual(chrome.covered, [], `${what}: the page's bars are covered`);
  assert.equal(chrome.fixed, 0, `${what}: article content is fixed to the window`);
  return clicked;
}

async function checkOrdinaryAfter(what) {
  await open(ORDINARY);
  const shown = await page.evaluate(ordinaryShown);
  assert.deepEqual(shown.headings, ["md-普通文档", "md-第二节", "md-脚注"], what);
  assert.equal(shown.footnote, true, `${what}: footnotes of the next document`);
}

describe("hostile and extreme documents", { timeout: 900_000 }, () => {
  it("markup aimed at the page's controls and dressed in its classes is inert", async (t) => {
    await open("# 准备");
    const text = await page.evaluate(pageReachingDocument);
    await open(text);
    const clicked = await checkInert("page-reaching markup");
    t.diagnostic(`${clicked} article elements clicked`);
    assert.ok(clicked > 50);
    const shown = await page.evaluate(shownDocument);
    assert.equal(shown.fallback, false);
    assert.match(shown.text, /页面控件/);
    await checkOrdinaryAfter("after page-reaching markup");
  });

  for (const [name, text] of Object.entries(EXTREME_DOCUMENTS)) {
    it(`${name}: shown, inert, and the page goes on`, async (t) => {
      const started = Date.now();
      await open(text);
      t.diagnostic(`shown after ${Date.now() - started} ms`);
      await answers(name);
      const shown = await page.evaluate(shownDocument);
      assert.ok(shown.length > 0, "nothing is shown");
      if (shown.fallback) assert.notEqual(shown.notice, "", "a fallback without a notice");
      assert.equal(new Set(shown.ids).size, shown.ids.length, "ids repeat");
      await checkInert(name);
      await checkOrdinaryAfter(`after ${name}`);
    });
  }

  it("colliding ids: links land on the element they name", async () => {
    await open(EXTREME_DOCUMENTS["colliding ids"]);
    const targets = await page.evaluate(() => {
      const article = document.getElementById("markdown");
      const named = (href) => article.querySelector(`[id="${decodeURIComponent(href.slice(1))}"]`);
      const up = [...article.querySelectorAll("a")].find((a) => a.textContent === "up");
      const note = article.querySelector("sup a");
      return {
        up: named(up.getAttribute("href"))?.tagName,
        note: named(note.getAttribute("href"))?.closest("section")?.className ?? null,
        headings: [...article.querySelectorAll("h1")].map((h) => h.id),
      };
    });
    assert.equal(targets.up, "A");
    assert.deepEqual(targets.headings, ["md-anchor-top", "md-anchor-top-2"]);
  });
});
