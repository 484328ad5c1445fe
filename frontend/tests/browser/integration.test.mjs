// The page with the Markdown pipeline in it, in Chromium: documents opened in
// browser preview mode render with highlighting, formulas and diagrams, the
// outline and the word count follow the render, and link clicks stay in the
// page or go where the mode sends them.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch } from "./chromium.mjs";
import { installFakeBridge } from "./preview.mjs";
import { serve } from "./static-server.mjs";

const DIST = new URL("../../dist", import.meta.url).pathname;

let server;
let browser;

before(async () => {
  server = await serve(DIST);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const filler = Array.from({ length: 40 }, (_, i) => `第 ${i + 1} 段，留白让文字呼吸。`).join("\n\n");

const RICH = `# 样张

[去结尾](#结尾) · [网页](https://example.com/a) · [另一篇](other.md#part) · [脚本](javascript:alert(1))

行内公式 $a^2 + b^2 = c^2$。

\`\`\`js
const answer = 42;
\`\`\`

$$
\\frac{1}{2}
$$

\`\`\`mermaid
graph LR
  A --> B
\`\`\`

## 中间

${filler}

## 结尾

最后一段。
`;

// Records what the page opens in new browsing contexts instead of opening it.
function recordWindowOpen() {
  window.__opened = [];
  window.open = (...args) => {
    window.__opened.push(args);
    return null;
  };
}


async function openPage({ bridge = null, theme = null } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1000, height: 760 });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.addInitScript(recordWindowOpen);
  if (theme) await page.addInitScript((t) => localStorage.setItem("nolu-theme", t), theme);
  if (bridge) await page.addInitScript(installFakeBridge, bridge);
  await page.goto(server.url);
  await page.waitForSelector(".toolbar");
  return { page, errors };
}

async function openLocal(page, name, text) {
  await page.setInputFiles("#file-input", { name, mimeType: "text/markdown", buffer: Buffer.from(text) });
  await page.waitForSelector("#document-shell:not([hidden])");
}

// Whether the reader has brought the element to its top, or as near as the
// end of the document lets it.
const scrolledTo = (page, id) =>
  page.waitForFunction((id) => {
    const reader = document.getElementById("reader");
    const top = document.getElementById(id).getBoundingClientRect().top - reader.getBoundingClientRect().top;
    const atEnd = reader.scrollTop + reader.clientHeight >= reader.scrollHeight - 2;
    return reader.scrollTop > 0 && top >= 0 && (top < 100 || (atEnd && top < reader.clientHeight));
  }, id);

const toastText = (page) => page.$eval("#toast", (t) => (t.hidden ? "" : t.textContent));

describe("documents in browser preview mode", { timeout: 120_000 }, () => {
  let page;
  let errors;

  before(async () => {
    ({ page, errors } = await openPage());
    await openLocal(page, "样张.md", RICH);
    await page.waitForSelector("#markdown .mermaid-image", { timeout: 30_000 });
  });

  after(async () => {
    await page?.close();
  });

  it("renders headings, highlighted code, typeset formulas and a diagram", async () => {
    await page.waitForSelector("#markdown code.hljs");
    await page.waitForFunction(() => document.querySelectorAll("#markdown .katex").length === 2);
    const view = await page.evaluate(() => {
      const article = document.getElementById("markdown");
      return {
        headings: [...article.querySelectorAll("h1, h2")].map((h) => [h.tagName, h.id, h.textContent]),
        keyword: article.querySelector("code.hljs .hljs-keyword")?.textContent,
        language: article.querySelector("pre .code-language")?.textContent,
        display: Boolean(article.querySelector(".math-display .katex-display")),
        leftSource: article.querySelectorAll(".math-source").length,
        diagram: article.querySelector(".mermaid-image").getAttribute("src").startsWith("data:image/svg+xml"),
        plain: article.classList.contains("plain-text"),
      };
    });
    assert.deepEqual(view.headings, [
      ["H1", "md-样张", "样张"],
      ["H2", "md-中间", "中间"],
      ["H2", "md-结尾", "结尾"],
    ]);
    assert.equal(view.keyword, "const");
    assert.equal(view.language, "js");
    assert.equal(view.display, true);
    assert.equal(view.leftSource, 0);
    assert.equal(view.diagram, true);
    assert.equal(view.plain, false);
    assert.deepEqual(errors, []);
  });

  it("lists the rendered headings in the outline, which jumps to them", async () => {
    const links = await page.$$eval("#outline-items a", (items) =>
      items.map((a) => [a.textContent, a.dataset.heading]),
    );
    assert.deepEqual(links, [
      ["样张", "md-样张"],
      ["中间", "md-中间"],
      ["结尾", "md-结尾"],
    ]);
    assert.equal(await page.$eval("#outline-count", (e) => e.textContent), "3");
    await page.$eval("#reader", (r) => (r.scrollTop = 0));
    await page.click('#outline-items a[data-heading="md-中间"]');
    await scrolledTo(page, "md-中间");
  });

  it("counts the rendered words and the reading time", async () => {
    const [words, meta] = await page.evaluate(() => [
      document.getElementById("word-count").textContent,
      document.getElementById("document-meta").textContent,
    ]);
    assert.match(words, /^[\d,]+ 字$/);
    const count = Number(words.replace(/\D/g, ""));
    assert.ok(count > 450, words);
    assert.equal(meta, `约 ${Math.ceil(count / 450)} 分钟阅读`);

    // A second document replaces the count with its own.
    const other = await openPage();
    await openLocal(other.page, "短.md", "# 标题\n\nhello world, it's 2024\n");
    assert.equal(await other.page.$eval("#word-count", (e) => e.textContent), "6 字");
    await other.page.close();
  });

  it("scrolls to an in-page anchor without leaving the page", async () => {
    await page.$eval("#reader", (r) => (r.scrollTop = 0));
    const url = page.url();
    await page.click('#markdown a:text("去结尾")');
    await scrolledTo(page, "md-结尾");
    assert.ok((await page.$eval("#reader", (r) => r.scrollTop)) > 500);
    assert.equal(page.url(), url);
  });

  it("opens web links in a new context, and explains relative and refused links", async () => {
    await page.click('#markdown a:text("网页")');
    assert.deepEqual(await page.evaluate(() => window.__opened), [
      ["https://example.com/a", "_blank", "noopener,noreferrer"],
    ]);
    await page.click('#markdown a:text("另一篇")');
    assert.equal(await toastText(page), "相对文档链接请在桌面版打开；浏览器中可手动选择目标文件。");
    const url = page.url();
    await page.click('#markdown a:text("脚本")');
    assert.equal(await toastText(page), "此链接类型暂不支持。支持网页、邮件及相对 Markdown 链接。");
    assert.equal(await page.$eval('#markdown a:text("脚本")', (a) => a.hasAttribute("href")), false);
    assert.equal(page.url(), url);
  });

  it("redraws the diagram in the dark theme's colours", async () => {
    const light = await page.$eval("#markdown .mermaid-image", (img) => img.src);
    await page.click("#settings-toggle");
    await page.click('.theme-option[data-theme-choice="dark"]');
    await page.waitForFunction(
      (before) => {
        const img = document.querySelector("#markdown .mermaid-image");
        return img && img.src !== before;
      },
      light,
      { timeout: 20_000 },
    );
    await page.keyboard.press("Escape");
  });
});

describe("links in desktop mode", { timeout: 60_000 }, () => {
  const first = {
    name: "first.md",
    path: "/docs/first.md",
    markdown: "# 第一篇\n\n[另一篇](notes/other.md#part) · [网页](HTTPS://example.com/) · [邮件](mailto:a@b.c)\n",
    updatedAt: "",
    revision: 1,
    assetBase: "",
    resourceRoot: "/docs",
    watching: true,
    error: "",
    replaceDraft: false,
    recoveryKey: "",
  };
  const other = {
    ...first,
    name: "other.md",
    path: "/docs/notes/other.md",
    markdown: `# 另一篇\n\n${filler}\n\n## Part\n\n到了。\n`,
    revision: 2,
  };

  it("opens relative documents through the backend and web links through the system", async () => {
    const { page, errors } = await openPage({
      bridge: {
        "Reader.Current": first,
        "Reader.SetDirty": null,
        "Reader.OpenRelative": other,
        "Reader.OpenExternal": null,
        "Reader.RecoveryDrafts": [],
      },
    });
    await page.waitForSelector("#markdown h1");
    await page.click('#markdown a:text("网页")');
    await page.click('#markdown a:text("邮件")');
    await page.click('#markdown a:text("另一篇")');
    await page.waitForFunction(() => document.querySelector("#markdown h1")?.textContent === "另一篇");
    const calls = await page.evaluate(() =>
      window.__calls.filter(([name]) => /OpenRelative|OpenExternal/.test(name)),
    );
    assert.deepEqual(calls, [
      ["Reader.OpenExternal", "HTTPS://example.com/"],
      ["Reader.OpenExternal", "mailto:a@b.c"],
      ["Reader.OpenRelative", "notes/other.md#part"],
    ]);
    assert.deepEqual(await page.evaluate(() => window.__opened), []);
    assert.equal(await page.$eval("#document-title", (e) => e.textContent), "other.md");
    // The fragment after the file names a heading of the opened document.
    await scrolledTo(page, "md-part");
    assert.equal(await page.$eval("#app", (a) => a.hasAttribute("aria-busy")), false);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("tells when the system cannot open a web link", async () => {
    const { page } = await openPage({
      bridge: { "Reader.Current": first, "Reader.SetDirty": null, "Reader.RecoveryDrafts": [] },
    });
    await page.waitForSelector("#markdown h1");
    await page.click('#markdown a:text("网页")');
    await page.waitForFunction(() => document.getElementById("toast").textContent === "无法打开链接。");
    await page.close();
  });
});
