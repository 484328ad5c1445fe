// A formula built to expand into enormous work, in Chromium: the worker
// gives up on it after its budget while the page keeps answering, and the
// formula after it is typeset. The same document typeset by the page itself
// shows how long the page would stand still without the worker.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openSession } from "../../bench/harness/session.mjs";

// 236 bytes: 101 expansions, within KaTeX's limit of 200, that make 10,000
// square roots of fractions, seconds of work and over 20 MB of markup.
const BOMB = `\\def\\a#1{${"#1".repeat(100)}}\\a{\\a{\\sqrt{\\frac{x}{y}}}}`;
const DOCUMENT = `$$\n${BOMB}\n$$\n\n之后的公式 $a^2+b^2=c^2$ 照常排版。`;
const OVER_BUDGET_TITLE = "公式过于复杂，已保留源码";

let session;

before(async () => {
  session = await openSession();
});

after(async () => {
  await session?.close();
});

// Renders in the page and waits for the formulas, watching with a timer
// every few milliseconds for the longest time the page could not answer.
// The outcome is kept on the page, so that the test can call in meanwhile.
function startRender(page, text) {
  return page.evaluate((t) => {
    window.mathRun = (async () => {
      const stopWatching = window.nolu.watchStalls();
      const start = performance.now();
      await window.nolu.render(t);
      await window.nolu.mathDone();
      const total = performance.now() - start;
      // One more tick, so that a stall at the very end is counted too.
      await new Promise((resolve) => setTimeout(resolve, 20));
      const longestStall = stopWatching().timers;
      const bomb = document.querySelector("#markdown .math-display");
      const marks = (name) => performance.getEntriesByName(name, "mark").length;
      return {
        longestStall,
        total,
        bomb: bomb && { className: bomb.className, title: bomb.title, text: bomb.textContent },
        afterIt: document.querySelectorAll("#markdown p .katex").length,
        workers: marks("nolu-math-worker"),
        overBudget: marks("nolu-math-over-budget"),
      };
    })();
  }, text);
}

const finished = (page) => page.evaluate(() => window.mathRun);
const ms = (value) => `${Math.round(value)} ms`;

describe("a formula past the budget", () => {
  it("is given up in the worker while the page answers, and the formula after it is typeset", async (t) => {
    const requested = session.server.requests.length;
    const page = await session.page();
    // A worker with KaTeX loaded, as after the first formulas of a session.
    await startRender(page, "$x$");
    assert.equal((await finished(page)).workers, 1);

    await startRender(page, DOCUMENT);
    await page.waitForSelector("#markdown .math-display");
    const asked = Date.now();
    const whileBusy = await page.evaluate(() => document.querySelector("#markdown .math-display").className);
    const answeredIn = Date.now() - asked;
    assert.match(whileBusy, /math-source/);
    assert.doesNotMatch(whileBusy, /math-error/);

    const run = await finished(page);
    assert.equal(run.bomb.title, OVER_BUDGET_TITLE);
    assert.equal(run.bomb.text, BOMB);
    assert.match(run.bomb.className, /math-error/);
    // Given up past the time budget (the worker is stopped, the formula after
    // it goes to a new one) or, on a machine fast enough to finish it in
    // time, past the size cap of its markup (the worker goes on).
    assert.ok(run.overBudget <= 1);
    assert.equal(run.workers, 1 + run.overBudget);
    assert.equal(run.afterIt, 1);
    t.diagnostic(run.overBudget ? "given up past the time budget" : "given up past the size cap");
    // KaTeX came with the worker; the page only fetched its style sheet.
    const requests = session.server.requests.slice(requested);
    assert.ok(requests.some((url) => /\/math-worker-[\w-]+\.js$/.test(url)), "the worker's script");
    assert.ok(requests.some((url) => /\/katex-[\w-]+\.css$/.test(url)), "KaTeX's style sheet");
    assert.deepEqual(requests.filter((url) => url.includes("katex-loader")), []);
    t.diagnostic(
      `worker: longest stall ${ms(run.longestStall)} over ${ms(run.total)}; a script call while it worked answered in ${ms(answeredIn)}`,
    );
    await page.close();
  });

  it("typeset by the page itself, the same document holds the page for the whole of KaTeX's work", async (t) => {
    const page = await session.context.newPage();
    await page.addInitScript(() => {
      delete window.Worker;
    });
    await page.goto(session.server.url);
    await page.waitForFunction(() => window.noluReady === true);
    await startRender(page, "$x$");
    await finished(page);

    await startRender(page, DOCUMENT);
    const run = await finished(page);
    // No time budget here; the markup's size limit still keeps it out.
    assert.equal(run.bomb.title, OVER_BUDGET_TITLE);
    assert.equal(run.bomb.text, BOMB);
    assert.equal(run.afterIt, 1);
    assert.equal(run.workers, 0);
    t.diagnostic(`page: longest stall ${ms(run.longestStall)} over ${ms(run.total)}`);
    await page.close();
  });
});
