// Hostile and extreme documents opened in the real app: article content
// never operates or covers the page, every document is shown (or its text in
// a fallback, with a notice), the page keeps answering, and the next
// document, arriving through the file watch, renders normally.
import assert from "node:assert/strict";
import { access, writeFile } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { Desktop, Session, binary, sleep, waitFor } from "./harness.mjs";
import {
  EXTREME_DOCUMENTS,
  ORDINARY,
  chromeUncovered,
  clickArticle,
  ordinaryShown,
  pageReachingDocument,
  pageState,
  shownDocument,
} from "../../frontend/tests/hostile-corpus.mjs";

const COUNTING = "统计中…";

// A page function of the shared corpus, run through WebDriver.
const call = (session, fn) => session.execute(`return (${fn})()`);

const SETTLED = `
  return Boolean(document.querySelector("#markdown > *")) &&
    !document.querySelector("#markdown .render-pending") &&
    document.getElementById("word-count").textContent !== ${JSON.stringify(COUNTING)};`;

describe("hostile and extreme documents in the app", { timeout: 900_000 }, () => {
  let desktop, driver, session, launched;

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    launched = await desktop.catchExternalLinks();
    driver = await desktop.startDriver();
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  async function open(name, text) {
    await session?.delete();
    const file = await desktop.writeDocument(name, text);
    session = await Session.create(driver.url, [file]);
    await waitFor(() => session.execute(SETTLED), { timeout: 180_000, interval: 200, what: `${name} shown` });
    return file;
  }

  // A generous bound: whether the page still answers, not how fast.
  async function answers(what) {
    const answer = session.executeAsync("const done = arguments[arguments.length - 1]; setTimeout(() => done('alive'), 0);");
    const timeout = sleep(60_000).then(() => "no answer");
    assert.equal(await Promise.race([answer, timeout]), "alive", `the page stopped answering: ${what}`);
  }

  async function checkInert(what) {
    const before = await call(session, pageState);
    const windows = (await desktop.appWindows()).length;
    const clicked = await call(session, clickArticle);
    await sleep(500);
    await answers(what);
    assert.equal(await call(session, pageState), before, `${what}: a page control changed`);
    assert.equal((await desktop.appWindows()).length, windows, `${what}: a dialog or window opened`);
    const chrome = await call(session, chromeUncovered);
    assert.deepEqual(chrome.covered, [], `${what}: the page's bars are covered`);
    assert.equal(chrome.fixed, 0, `${what}: article content is fixed to the window`);
    return clicked;
  }

  async function checkOrdinaryAfter(file, what) {
    await writeFile(file, ORDINARY);
    await waitFor(
      async () => (await call(session, ordinaryShown)).headings.includes("md-第二节") && (await session.execute(SETTLED)),
      { timeout: 60_000, what: `the ordinary document ${what}` },
    );
    const shown = await call(session, ordinaryShown);
    assert.deepEqual(shown.headings, ["md-普通文档", "md-第二节", "md-脚注"], what);
    assert.equal(shown.footnote, true, `${what}: footnotes of the next document`);
  }

  it("markup aimed at the page's controls and dressed in its classes is inert", async (t) => {
    // The document is made by the page itself, from the ids and classes it has.
    const file = await open("prepare.md", "# 准备\n");
    const text = await call(session, pageReachingDocument);
    await writeFile(file, text);
    await waitFor(async () => (await session.execute(SETTLED)) && (await call(session, shownDocument)).text.includes("页面控件"), {
      timeout: 60_000,
      what: "the page-reaching document",
    });
    const clicked = await checkInert("page-reaching markup");
    t.diagnostic(`${clicked} article elements clicked`);
    assert.ok(clicked > 50);
    assert.equal((await call(session, shownDocument)).fallback, false);
    t.diagnostic(`screenshot: ${await desktop.screenshot("hostile-page-reaching.png")}`);
    await checkOrdinaryAfter(file, "after page-reaching markup");
  });

  let n = 0;
  for (const [name, text] of Object.entries(EXTREME_DOCUMENTS)) {
    it(`${name}: shown, inert, and the page goes on`, async (t) => {
      const started = Date.now();
      const file = await open(`extreme-${++n}.md`, text);
      t.diagnostic(`shown ${Date.now() - started} ms after the session was asked for`);
      await answers(name);
      const shown = await call(session, shownDocument);
      assert.ok(shown.length > 0, "nothing is shown");
      if (shown.fallback) assert.notEqual(shown.notice, "", "a fallback without a notice");
      assert.equal(new Set(shown.ids).size, shown.ids.length, "ids repeat");
      await checkInert(name);
      await checkOrdinaryAfter(file, `after ${name}`);
    });
  }

  it("nothing was handed to the system", async () => {
    const { readFile } = await import("node:fs/promises");
    assert.equal(await readFile(launched, "utf8"), "");
  });
});
