// A long document in the page: only the blocks near the view are in the
// page, while the outline, the word count, scrolling, jumps, find and
// copying all still reach the whole document.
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

// The top-level elements of the article that are blocks (not the gaps).
const blocksInPage = (page) =>
  page.evaluate(() => [...document.getElementById("markdown").children].filter((e) => !e.classList.contains("article-gap")).length);

// Whether the view shows content: some block of the article is in it.
const viewShowsContent = (page) =>
  page.evaluate(() => {
    const view = document.getElementById("reader").getBoundingClientRect();
    return [...document.getElementById("markdown").children].some((element) => {
      if (element.classList.contains("article-gap")) return false;
      const box = element.getBoundingClientRect();
      return box.bottom > view.top && box.top < view.bottom;
    });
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

// What the copy of the current selection puts on the clipboard, as the
// page answers the copy.
const copied = (page) =>
  page.evaluate(() => {
    const data = new DataTransfer();
    const event = new ClipboardEvent("copy", { clipboardData: data, bubbles: true, cancelable: true });
    document.getElementById("markdown").dispatchEvent(event);
    return { text: data.getData("text/plain"), html: data.getData("text/html"), taken: event.defaultPrevented };
  });

describe("a long document once rendered", { timeout: 120_000 }, () => {
  it("keeps only the part near the view in the page, with the whole outline and word count", async () => {
    const { page, errors } = await openLong();
    assert.equal(await inArticle(page, LAST_LINE), false, "the end was put in without the reader near it");
    const shown = await blocksInPage(page);
    assert.ok(shown < SECTIONS, `${shown} blocks in the page`);
    // The outline counts every heading; its list makes links as it is
    // scrolled or filtered.
    assert.equal(await page.textContent("#outline-count"), String(SECTIONS + 1));
    assert.ok(await outlineLink(page, `Section ${SECTIONS}`));
    const words = await page.textContent("#word-count");
    // The reader goes to the end: the real end is there, the start has left
    // the page, and the count was already the whole document's.
    await page.evaluate(() => {
      const reader = document.getElementById("reader");
      reader.scrollTop = reader.scrollHeight;
    });
    await page.waitForFunction((last) => document.getElementById("markdown").textContent.includes(last), LAST_LINE);
    await frames(page);
    const end = await page.evaluate(() => {
      const reader = document.getElementById("reader");
      return reader.scrollHeight - reader.scrollTop - reader.clientHeight;
    });
    assert.ok(end <= 2, `${end} px below the view`);
    assert.equal(await inArticle(page, "Paragraph 0 of section 1:"), false, "the start stayed in the page");
    assert.ok((await blocksInPage(page)) < SECTIONS);
    assert.equal(await page.textContent("#word-count"), words);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("shows content wherever the reader scrolls or jumps, the outline marking the section read", async () => {
    const { page, errors } = await openLong();
    await page.mouse.move(500, 400);
    for (let k = 0; k < 30; k++) {
      await page.mouse.wheel(0, 650);
      await frames(page, 2);
      assert.equal(await viewShowsContent(page), true, `nothing in view after ${k + 1} scrolls`);
    }
    // The outline marks the section being read.
    await page.waitForFunction(() => {
      const id = document.querySelector("#outline-items [aria-current]")?.dataset.heading;
      const reader = document.getElementById("reader").getBoundingClientRect();
      const heading = id && document.getElementById(id);
      const next = heading && [...document.querySelectorAll("#markdown h2")].find((h) => h.getBoundingClientRect().top > heading.getBoundingClientRect().top);
      // A heading up to 100 px below the top is the one being read.
      return Boolean(heading) && heading.getBoundingClientRect().top <= reader.top + 100 && (!next || next.getBoundingClientRect().top > reader.top);
    });
    // Dragged half way down the scroll bar: what is there is shown.
    await page.evaluate(() => {
      const reader = document.getElementById("reader");
      reader.scrollTop = reader.scrollHeight / 2;
    });
    await frames(page, 4);
    assert.equal(await viewShowsContent(page), true, "nothing in view after a jump");
    assert.equal(await inArticle(page, LAST_LINE), false);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("jumps to a section out of the page from the outline, finds in the whole document, and copies all of it", async () => {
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
    await page.close();

    // Find counts over the whole document; the match out of the page comes
    // in with the step to it.
    const again = await openLong();
    const other = again.page;
    await other.keyboard.press("Control+F");
    await other.keyboard.type("zebra");
    await other.waitForFunction(
      () =>
        document.getElementById("find-count").textContent === "1 / 1" &&
        [...document.querySelectorAll("#markdown mark.search-current")].map((m) => m.textContent).join("") === "zebra",
    );
    await other.keyboard.press("Escape");
    assert.equal(await other.$$eval("#markdown mark", (marks) => marks.length), 0);

    // Select all, then copy: the whole document's text, from its first line
    // to its last, though most of it is out of the page.
    const third = await openLong();
    await third.page.click("#markdown h1");
    await third.page.keyboard.press("Control+A");
    const { text, html, taken } = await copied(third.page);
    assert.equal(taken, true);
    assert.ok(text.startsWith("Long\n\nSection 1\n\nParagraph 0 of section 1:"), text.slice(0, 80));
    assert.ok(text.endsWith(`zebra only here\n\n${LAST_LINE}`), text.slice(-80));
    assert.equal(text.split("\n\n").length, 2 + SECTIONS * 4 + 1);
    assert.ok(html.includes(`<h2 id="md-section-${SECTIONS}">`));
    assert.equal((await blocksInPage(third.page)) < SECTIONS, true, "copying put the whole document in the page");
    assert.deepEqual([...errors, ...again.errors, ...third.errors], []);
    await other.close();
    await third.page.close();
  });

  it("starts a new search at the view's top, over blocks out of the page, and wraps round to the start", async () => {
    const { page, errors } = await openLong();
    await (await outlineLink(page, "Section 200")).click();
    await page.waitForFunction(() => {
      const heading = document.getElementById("md-section-200");
      return heading && Math.abs(heading.getBoundingClientRect().top - document.getElementById("reader").getBoundingClientRect().top) < 100;
    });
    const search = async (query) => {
      await page.fill("#find-input", query);
      // The count is final once it no longer ends in "…".
      await page.waitForFunction(() => /^\d+ \/ \d+$/.test(document.getElementById("find-count").textContent));
      return page.evaluate(() => {
        const current = document.querySelector("#markdown mark.search-current");
        const reader = document.getElementById("reader").getBoundingClientRect();
        const box = current.getBoundingClientRect();
        return {
          count: document.getElementById("find-count").textContent,
          paragraph: current.parentElement.textContent.split(":")[0],
          inView: box.top >= reader.top && box.bottom <= reader.bottom,
        };
      });
    };
    await page.keyboard.press("Control+F");
    // One match per section: the first from the view is section 200's, not
    // the document's first.
    assert.deepEqual(await search("paragraph 1 of"), { count: "200 / 400", paragraph: "Paragraph 1 of section 200", inView: true });
    // Stepping goes on from there.
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("find-count").textContent === "201 / 400");

    // From the end, where no match is left below the view: the first one.
    await page.keyboard.press("Escape");
    await page.keyboard.press("End");
    await page.waitForFunction(() => {
      const reader = document.getElementById("reader");
      return reader.scrollTop > 0 && reader.scrollTop >= reader.scrollHeight - reader.clientHeight - 2;
    });
    await page.keyboard.press("Control+F");
    assert.deepEqual(await search("of section 3:"), { count: "1 / 3", paragraph: "Paragraph 0 of section 3", inView: true });
    assert.deepEqual(errors, []);
    await page.close();
  });
});
