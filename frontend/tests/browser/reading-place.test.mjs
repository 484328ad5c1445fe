// Keeping the reader's place and moving it by keys, in Chromium: a new
// reading size, line height or width keeps the section and how far into it;
// the scrolling keys move the reader as soon as a document is shown; the
// settings' size stepper stays where it is while the specimen above it grows;
// and the outline, floating in a narrow window, closes once it has served.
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

const CHAPTERS = 60;
const chapters = Array.from(
  { length: CHAPTERS },
  (_, i) => `## 第${i + 1}章\n\n${Array.from({ length: 3 }, () => `第${i + 1}章的一段正文，安静地读下去。`.repeat(8)).join("\n\n")}`,
).join("\n\n");

// The chapter whose heading is the last at or above the reader's top, and
// how far the top is into it (0 to 1).
const place = (page) =>
  page.evaluate(() => {
    const reader = document.getElementById("reader");
    const top = reader.getBoundingClientRect().top;
    // The headings in the page: the article holds the part around the view.
    const headings = [...document.querySelectorAll("#markdown h2")];
    const tops = headings.map((h) => h.getBoundingClientRect().top - top);
    let k = -1;
    for (let i = 0; i < tops.length; i++) if (tops[i] <= 1) k = i;
    const next = k + 1 < tops.length ? tops[k + 1] : reader.scrollHeight - reader.scrollTop;
    return { chapter: Number(/\d+/.exec(headings[k].id)[0]), share: -tops[k] / (next - tops[k]) };
  });

const toChapter = (page, n, into) =>
  page.evaluate(
    ([id, share]) => {
      const reader = document.getElementById("reader");
      const heading = document.getElementById(id);
      const next = heading.nextElementSibling;
      let end = next;
      while (end && end.tagName !== "H2") end = end.nextElementSibling;
      const from = heading.getBoundingClientRect().top;
      const to = end.getBoundingClientRect().top;
      reader.scrollTop += from - reader.getBoundingClientRect().top + share * (to - from);
    },
    [`md-第${n}章`, into],
  );

describe("the reader's place", () => {
  it("stays in its section, as far into it, when the size, line height or width changes", async () => {
    const { page, errors } = await preview.openPage({ width: 1100, height: 760 });
    await openLocalDocument(page, "chapters.md", chapters);
    await page.waitForFunction(() => !document.querySelector("#markdown .render-pending"));
    await page.click('#outline-items a[data-heading="md-第40章"]');
    await page.waitForFunction(() => document.getElementById("md-第41章"));
    await toChapter(page, 40, 0.3);
    const before = await place(page);
    assert.equal(before.chapter, 40);
    await page.click("#settings-toggle");
    const changes = [
      ["font-down", () => page.click("#font-down")],
      ["font-down", () => page.click("#font-down")],
      ["font-up", () => page.click("#font-up")],
      ["line-height", () => page.selectOption("#line-height", "2.2")],
      ["wide", () => page.click("#wide-toggle")],
    ];
    for (const [name, change] of changes) {
      await change();
      const now = await place(page);
      assert.equal(now.chapter, 40, `${name}: chapter ${now.chapter}`);
      assert.ok(Math.abs(now.share - before.share) < 0.02, `${name}: ${now.share} into it, was ${before.share}`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("moves with the scrolling keys as soon as a document is shown", async () => {
    const { page } = await preview.openPage();
    await openLocalDocument(page, "chapters.md", chapters);
    const top = () => page.$eval("#reader", (reader) => reader.scrollTop);
    // Keyboard scrolling is animated: the position it ends at is the one that
    // holds for a few frames.
    const settled = () =>
      page.evaluate(
        () =>
          new Promise((resolve) => {
            const reader = document.getElementById("reader");
            let last = reader.scrollTop;
            let still = 0;
            const frame = () => {
              still = reader.scrollTop === last ? still + 1 : 0;
              last = reader.scrollTop;
              if (still >= 5) resolve(last);
              else requestAnimationFrame(frame);
            };
            requestAnimationFrame(frame);
          }),
      );
    // Each key, and the least the reader must have moved to by then (Home:
    // back to the top).
    let last = 0;
    for (const [key, least] of [
      ["PageDown", 300],
      ["ArrowDown", 20],
      ["Space", 300],
      ["End", 3000],
    ]) {
      await page.keyboard.press(key);
      await page
        .waitForFunction(([from, by]) => document.getElementById("reader").scrollTop >= from + by, [last, least])
        .catch(async () => assert.fail(`${key}: the reader is at ${await top()}, was at ${last}`));
      last = await settled();
    }
    await page.keyboard.press("Home");
    await page.waitForFunction(() => document.getElementById("reader").scrollTop === 0);
    await page.close();
  });
});

describe("the settings' size stepper", () => {
  it("stays where it is while the specimen above it grows", async () => {
    const { page } = await preview.openPage();
    await page.click("#settings-toggle");
    const stepperTop = () => page.$eval("#font-up", (button) => button.getBoundingClientRect().top);
    const first = await stepperTop();
    // From the default 17 px to the largest, 24 px.
    for (let i = 0; i < 7; i++) await page.click("#font-up");
    await page.selectOption("#line-height", "2.2");
    assert.equal(await stepperTop(), first);
    await page.close();
  });
});

describe("the outline in a narrow window", () => {
  async function narrow() {
    const { page } = await preview.openPage({ width: 700, height: 700 });
    await openLocalDocument(page, "chapters.md", chapters);
    if (!(await page.$eval("#outline", (o) => !o.hidden))) await page.click("#outline-toggle");
    await page.waitForSelector("#outline:not([hidden])");
    // The outline is whole once the render is done.
    await page.waitForFunction((count) => document.getElementById("outline-count").textContent === String(count), CHAPTERS);
    return page;
  }
  const outlineShown = (page) => page.$eval("#outline", (o) => !o.hidden);

  it("floats without its width hint and closes after a heading is chosen", async () => {
    const page = await narrow();
    assert.equal(await page.$eval(".outline-footer", (f) => getComputedStyle(f).display), "none");
    await page.click('#outline-items a[data-heading="md-第3章"]');
    assert.equal(await outlineShown(page), false);
    await page.close();
  });

  it("closes on Escape and on a press outside it, and comes back with its button", async () => {
    const page = await narrow();
    await page.focus("#outline-filter");
    await page.keyboard.press("Escape");
    assert.equal(await outlineShown(page), false);
    await page.click("#outline-toggle");
    assert.equal(await outlineShown(page), true);
    await page.mouse.click(650, 400);
    assert.equal(await outlineShown(page), false);
    // The wish to see it stays for a wider window.
    await page.setViewportSize({ width: 1100, height: 700 });
    await page.waitForSelector("#outline:not([hidden])");
    await page.close();
  });

  it("counts the headings that match its filter, with its message at the top", async () => {
    const page = await narrow();
    await page.fill("#outline-filter", "第1");
    assert.equal(await page.$eval("#outline-count", (c) => c.textContent), `11 / ${CHAPTERS}`);
    await page.fill("#outline-filter", "没有这一章");
    assert.equal(await page.$eval("#outline-count", (c) => c.textContent), `0 / ${CHAPTERS}`);
    const [message, list] = await page.evaluate(() => [
      document.getElementById("outline-no-results").getBoundingClientRect().top,
      document.getElementById("outline-items").getBoundingClientRect().top,
    ]);
    assert.ok(message < list, "the message sits above the list");
    await page.fill("#outline-filter", "");
    assert.equal(await page.$eval("#outline-count", (c) => c.textContent), String(CHAPTERS));
    await page.close();
  });
});
