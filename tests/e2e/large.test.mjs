// A 1 MiB document in the real app: its start shows quickly, the reader can
// go to the end or follow a link to the last section while the rest is still
// coming, and another document opened mid-render replaces it completely.
import assert from "node:assert/strict";
import { access } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { Desktop, Session, binary, titleFor, waitFor } from "./harness.mjs";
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
