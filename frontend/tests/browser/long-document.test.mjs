// A long document in the page: the blocks the reader has not come near wait
// off the page once the render is done, while the outline, the word count,
// scrolling, jumps, find and select all still reach the whole document.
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

const SECTIONS = 400;
const section = (k) =>
  `## Section ${k}\n\n${Array.from({ length: 3 }, (_, p) => `Paragraph ${p} of section ${k}: quiet words to read on, line after line.`).join("\n\n")}`;
const LAST_LINE = "The very last line of the document.";
const TEXT = `# Long\n\n${Array.from({ length: SECTIONS }, (_, k) => section(k + 1)).join("\n\n")}\n\nzebra only here\n\n${LAST_LINE}\n`;

async function openLong() {
  const { page, errors } = await preview.openPage({ width: 1000, height: 700 });
  await openLocalDocument(page, "long.md", TEXT);
  await page.waitForFunction(() => !document.querySelector("#markdown .render-pending"), null, { timeout: 60_000 });
  return { page, errors };
}

const inArticle = (page, text) =>
  page.evaluate((t) => document.getElementById("markdown").textContent.includes(t), text);

// Whether the view is over the spacer that stands for the blocks not shown.
const viewOverSpacer = (page) =>
  page.evaluate(() => {
    const held = document.querySelector("#markdown .render-held");
    if (!held) return false;
    return held.getBoundingClientRect().top < document.getElementById("reader").getBoundingClientRect().bottom;
  });

const frames = (page, count = 3) =>
  page.evaluate(async (n) => {
    for (let k = 0; k < n; k++) await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  }, count);

// The outline's link to a heading, found as a reader would in a long list:
// through the filter.
async function outlineLink(page, name) {
  await page.fill("#outline-filter", name);
  for (const link of await page.$$("#outline-items a:not([hidden])")) if ((await link.textContent()) === name) return link;
  return null;
}

describe("a long document once rendered", { timeout: 120_000 }, () => {
  it("holds the far part off the page with the whole outline and word count", async () => {
    const { page, errors } = await openLong();
    assert.equal(await inArticle(page, LAST_LINE), false, "the end was put in without the reader near it");
    assert.ok(await page.$("#markdown .render-held"));
    // The outline counts every heading; its list makes links as it is
    // scrolled or filtered.
    assert.equal(await page.textContent("#outline-count"), String(SECTIONS + 1));
    assert.ok(await outlineLink(page, `Section ${SECTIONS}`));
    const words = await page.textContent("#word-count");
    // The reader goes to the end: the real end is there, and the count was
    // already the whole document's.
    await page.evaluate(() => {
      const reader = document.getElementById("reader");
      reader.scrollTop = reader.scrollHeight;
    });
    await page.waitForFunction(() => !document.querySelector("#markdown .render-held"));
    await frames(page);
    assert.equal(await inArticle(page, LAST_LINE), true);
    const end = await page.evaluate(() => {
      const reader = document.getElementById("reader");
      return reader.scrollHeight - reader.scrollTop - reader.clientHeight;
    });
    assert.ok(end <= 2, `${end} px below the view`);
    assert.equal(await page.textContent("#word-count"), words);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("brings blocks in ahead of a reader scrolling down, and where the view jumps", async () => {
    const { page, errors } = await openLong();
    await page.mouse.move(500, 400);
    for (let k = 0; k < 30; k++) {
      await page.mouse.wheel(0, 650);
      await frames(page, 2);
      assert.equal(await viewOverSpacer(page), false, `the view is over the spacer after ${k + 1} scrolls`);
    }
    // The outline marks the section being read, though later ones are not
    // in the article.
    await page.waitForFunction(() => {
      const id = document.querySelector("#outline-items [aria-current]")?.dataset.heading;
      const reader = document.getElementById("reader").getBoundingClientRect();
      const heading = id && document.getElementById(id);
      const next = heading && [...document.querySelectorAll("#markdown h2")].find((h) => h.getBoundingClientRect().top > heading.getBoundingClientRect().top);
      return Boolean(heading) && heading.getBoundingClientRect().top <= reader.top + 80 && (!next || next.getBoundingClientRect().top > reader.top);
    });
    assert.ok(await page.$("#markdown .render-held"));
    // Dragged half way down the scroll bar: what is there is shown.
    await page.evaluate(() => {
      const reader = document.getElementById("reader");
      reader.scrollTop = reader.scrollHeight / 2;
    });
    await frames(page, 4);
    assert.equal(await viewOverSpacer(page), false, "the view is over the spacer after a jump");
    assert.equal(await inArticle(page, LAST_LINE), false);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("jumps to a section not shown yet from the outline, finds in the part not shown, and selects all of it", async () => {
    const { page, errors } = await openLong();
    // A section far below what is shown, with enough after it to reach the
    // top of the view.
    const far = SECTIONS - 50;
    assert.equal(await page.$(`#md-section-${far}`), null);
    await (await outlineLink(page, `Section ${far}`)).click();
    await page.waitForFunction(
      (id) => {
        const heading = document.getElementById(id);
        if (!heading) return false;
        const top = heading.getBoundingClientRect().top - document.getElementById("reader").getBoundingClientRect().top;
        // Near the top, below the room the page leaves above a target.
        return top >= 0 && top < 100;
      },
      `md-section-${far}`,
    );

    const again = await openLong();
    await page.close();
    const other = again.page;
    await other.keyboard.press("Control+F");
    await other.keyboard.type("zebra");
    // The count of the whole query, not of its first letters: "z" alone
    // may also have one match.
    await other.waitForFunction(
      () =>
        document.getElementById("find-count").textContent === "1 / 1" &&
        [...document.querySelectorAll("#markdown mark.search-hit")].map((m) => m.textContent).join("") === "zebra",
    );
    await other.keyboard.press("Escape");

    const third = await openLong();
    await third.page.click("#markdown h1");
    await third.page.keyboard.press("Control+A");
    // The selection reaching the part not shown brings it in, as the
    // selection's change is handled.
    const selected = await third.page
      .waitForFunction((last) => getSelection().toString().includes(last), LAST_LINE, { timeout: 10_000 })
      .then(() => true, () => false);
    assert.ok(selected, "select all missed the part not shown");
    assert.deepEqual([...errors, ...again.errors, ...third.errors], []);
    await other.close();
    await third.page.close();
  });
});
