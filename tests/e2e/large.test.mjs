// A 1 MiB document in the real app: its start shows quickly, the reader can
// go to the end or follow a link to the last section while the rest is still
// coming, and another document opened mid-render replaces it completely.
import assert from "node:assert/strict";
import { access } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { Desktop, Session, binary, buildHelper, keysTo, titleFor, waitFor, windowTitled } from "./harness.mjs";
import { generateDocument } from "../../frontend/bench/documents.mjs";

const COUNTING = "统计中…";
const LAST_LINE = "终章的最后一句，读到这里就是全文的结尾。";

const LARGE = [
  "# 开篇",
  "",
  "[去终章](#md-终章) · [另一篇](other.md)",
  "",
  generateDocument(1024 * 1024, 7),
  "",
  "## 终章",
  "",
  // Longer than the window, so that the section's heading can reach the top.
  ...Array.from({ length: 40 }, (_, i) => `终章第 ${i + 1} 段，慢慢读完。\n`),
  LAST_LINE,
  "",
].join("\n");

const OTHER = "# 另一篇\n\n这是另一篇文档。\n";

// Where the page stands, in one round trip.
const LOOK = `
  const reader = document.getElementById("reader");
  const article = document.getElementById("markdown");
  const end = document.getElementById("md-终章");
  const box = (element) => {
    if (!element) return null;
    const top = element.getBoundingClientRect().top - reader.getBoundingClientRect().top;
    return { top: Math.round(top), visible: top >= -4 && top < reader.clientHeight };
  };
  const lastLine = [...article.querySelectorAll("p")].find((p) => p.textContent === ${JSON.stringify(LAST_LINE)});
  return {
    counting: document.getElementById("word-count").textContent === ${JSON.stringify(COUNTING)},
    pending: Boolean(article.querySelector(".render-pending")),
    atBottom: reader.scrollTop + reader.clientHeight >= reader.scrollHeight - 4,
    end: box(end),
    lastLine: box(lastLine),
    title: document.getElementById("document-title").textContent,
    firstHeading: article.querySelector("h1")?.textContent ?? null,
    blocks: article.children.length,
  };`;

describe("a 1 MiB document in the app", { timeout: 300_000 }, () => {
  let desktop, driver, large, session;

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    driver = await desktop.startDriver();
    large = await desktop.writeDocument("large.md", LARGE);
    await desktop.writeDocument("other.md", OTHER);
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  async function start(t) {
    await session?.delete();
    const started = Date.now();
    session = await Session.create(driver.url, [large]);
    const first = await waitFor(
      async () => {
        const look = await session.execute(LOOK);
        return look.firstHeading === "开篇" ? look : false;
      },
      { timeout: 60_000, interval: 50, what: "the first heading" },
    );
    t.diagnostic(`first heading shown ${Date.now() - started} ms after the session was asked for`);
    return first;
  }

  const finished = () =>
    waitFor(
      async () => {
        const look = await session.execute(LOOK);
        return !look.counting && !look.pending ? look : false;
      },
      { timeout: 120_000, what: "the whole document rendered" },
    );

  it("shows its start first, then the end once a reader has scrolled there", async (t) => {
    const first = await start(t);
    t.diagnostic(`screenshot: ${await desktop.screenshot("large-first-screen.png")}`);
    assert.equal(first.pending || first.counting, true, "the first look came after the whole render");
    await session.execute(`const r = document.getElementById("reader"); r.scrollTop = r.scrollHeight; return null;`);
    const look = await finished();
    assert.equal(look.atBottom, true);
    assert.equal(look.lastLine?.visible, true, `the last line is not in view: ${JSON.stringify(look.lastLine)}`);
    t.diagnostic(`screenshot: ${await desktop.screenshot("large-end.png")}`);
  });

  it("follows a link to the last section clicked while the rest is still coming", async (t) => {
    await start(t);
    const [link] = await session.findAll('#markdown a[href="#md-%E7%BB%88%E7%AB%A0"]');
    await session.click(link);
    await finished();
    const look = await waitFor(
      async () => {
        const seen = await session.execute(LOOK);
        return seen.end?.visible && Math.abs(seen.end.top) < 80 ? seen : false;
      },
      { timeout: 30_000, what: `the last section at the top of the view` },
    );
    assert.ok(look.end.visible);
    // Once everything is in, the same link lands there again.
    await session.execute(`document.getElementById("reader").scrollTop = 0; return null;`);
    await session.click((await session.findAll('#markdown a[href="#md-%E7%BB%88%E7%AB%A0"]'))[0]);
    await waitFor(async () => {
      const seen = await session.execute(LOOK);
      return seen.end?.visible && Math.abs(seen.end.top) < 80;
    }, { what: "the last section again" });
    t.diagnostic(`screenshot: ${await desktop.screenshot("large-last-section.png")}`);
  });

  it("leaves nothing of itself when another document replaces it mid-render", async (t) => {
    await start(t);
    await session.click((await session.findAll('#markdown a[href="other.md"]'))[0]);
    await waitFor(async () => (await desktop.appWindows()).some((w) => w.title === titleFor("other.md")), {
      what: "the window titled after other.md",
    });
    const look = await finished();
    assert.equal(look.title, "other.md");
    assert.equal(look.firstHeading, "另一篇");
    assert.equal(look.end, null);
    assert.ok(look.blocks <= 4, `${look.blocks} blocks in the article`);
    assert.equal(await session.execute(`return document.getElementById("markdown").textContent.includes("开篇")`), false);
  });
});

// The keys a reader uses on a long document, through the X server: End and
// Home, the outline's filter and a far heading, find across the document,
// and select all with copy, read back from the clipboard as another program
// would.
describe("a long document through the keys", { timeout: 600_000 }, () => {
  let desktop, driver, session, clipboardText;
  const js = (script) => session.execute(script);

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    driver = await desktop.startDriver();
    clipboardText = await buildHelper(desktop, "clipboard_text", ["gtk+-3.0"]);
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  async function open(name, text) {
    await session?.delete();
    const file = await desktop.writeDocument(name, text);
    session = await Session.create(driver.url, [file]);
    const main = await windowTitled(desktop, titleFor(name), { timeout: 60_000 });
    await waitFor(async () => (await js(LOOK)).firstHeading === "开篇", { timeout: 60_000, what: "the first heading" });
    return keysTo(desktop, main);
  }

  const lastLineInView = () =>
    waitFor(
      async () => {
        const look = await js(LOOK);
        return look.lastLine?.visible && look.atBottom ? look : false;
      },
      { timeout: 180_000, what: "the last line in view" },
    );

  it("goes to the end of 8 MiB with End", async (t) => {
    const huge = LARGE.replace(generateDocument(1024 * 1024, 7), generateDocument(8 * 1024 * 1024 - 64 * 1024, 7));
    const { press } = await open("huge.md", huge);
    const started = Date.now();
    await press("End");
    const look = await lastLineInView();
    t.diagnostic(`End showed the last line ${Date.now() - started} ms after the key was sent (with the round trips of the checks)`);
    assert.ok(look.blocks < 2000, `${look.blocks} elements in the article`);
    // The status bar and the outline follow: the whole read, the last
    // section marked.
    await waitFor(
      () =>
        js(`return document.getElementById("reading-progress").textContent === "100%" &&
          document.querySelector("#outline-items [aria-current]")?.textContent === "终章"`),
      { what: "the progress at 100% and the last section marked" },
    );
    t.diagnostic(`screenshot: ${await desktop.screenshot("huge-end.png")}`);
    await press("Home");
    await waitFor(async () => (await js(LOOK)).firstHeading === "开篇" && (await js(`return document.getElementById("reader").scrollTop`)) === 0, {
      what: "the start again",
    });
  });

  it("jumps far from the outline, finds across the document, and copies all of it", async (t) => {
    const { press, type } = await open("large.md", LARGE);
    // The outline, filtered as a reader finds a heading in a long list.
    const [filter] = await session.findAll("#outline-filter");
    await session.click(filter);
    await type("终章");
    // The entry once the filter has taken the whole word: before that the
    // first entry shown may still be the document's first heading.
    // A failure tells what the filter held and which entries it showed.
    let seen;
    const link = await waitFor(
      async () => {
        seen = await js(`return { filter: document.getElementById("outline-filter").value, focused: document.activeElement?.id,
          shown: [...document.querySelectorAll("#outline-items a:not([hidden])")].slice(0, 3).map((a) => a.textContent) };`);
        if (seen.shown.length !== 1 || !seen.shown[0].includes("终章")) return false;
        return (await session.findAll("#outline-items a:not([hidden])"))[0] ?? false;
      },
      { timeout: 90_000, what: "the filtered outline entry" },
    ).catch((error) => {
      throw new Error(`${error.message}; seen ${JSON.stringify(seen)}`);
    });
    await session.click(link);
    await waitFor(
      async () => {
        const { end } = await js(LOOK);
        return end?.visible && Math.abs(end.top) < 80;
      },
      { timeout: 30_000, what: "the last section at the top of the view" },
    );

    // Find from the start: the first of forty matches is far below, and the
    // step back wraps to the last.
    await press("Home");
    await waitFor(async () => (await js(LOOK)).firstHeading === "开篇", { what: "the start again" });
    await press("ctrl+f");
    await type("慢慢读完");
    const current = `
      const mark = document.querySelector("#markdown mark.search-current");
      const reader = document.getElementById("reader").getBoundingClientRect();
      const box = mark && mark.getBoundingClientRect();
      return { count: document.getElementById("find-count").textContent, visible: Boolean(box) && box.top >= reader.top && box.bottom <= reader.bottom,
        paragraph: mark ? mark.closest("p").textContent : null };`;
    const step = (count, paragraph) =>
      waitFor(
        async () => {
          const seen = await js(current);
          return seen.count === count && seen.visible && seen.paragraph === paragraph ? seen : false;
        },
        { timeout: 30_000, what: `match ${count} in view` },
      );
    await step("1 / 40", "终章第 1 段，慢慢读完。");
    await press("shift+Return");
    await step("40 / 40", "终章第 40 段，慢慢读完。");
    await press("Escape");

    // Select all and copy, with the reader at its start.
    await press("Home");
    await waitFor(async () => (await js(LOOK)).firstHeading === "开篇", { what: "the start again" });
    const [heading] = await session.findAll("#markdown h1");
    await session.click(heading);
    await press("ctrl+a");
    await press("ctrl+c");
    const text = await waitFor(
      async () => {
        const copied = await desktop.run(clipboardText, []).catch(() => "");
        return copied.length > 1024 * 1024 * 0.5 ? copied : false;
      },
      { timeout: 30_000, what: "the article on the clipboard" },
    );
    t.diagnostic(`${text.length} characters copied`);
    assert.ok(text.startsWith("开篇\n"), JSON.stringify(text.slice(0, 40)));
    assert.ok(text.trimEnd().endsWith(LAST_LINE), JSON.stringify(text.slice(-80)));
    assert.ok((await js(LOOK)).blocks < 2000, "copying put the whole article in the page");
  });
});

