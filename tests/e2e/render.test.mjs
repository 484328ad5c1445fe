// A Markdown document in the real app: it renders with highlighted code,
// typeset formulas, a diagram and an outline; a web link reaches the system's
// browser; a relative link opens the other document in the same window.
import assert from "node:assert/strict";
import { access, readFile } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { Desktop, Session, binary, titleFor, waitFor } from "./harness.mjs";

const pageRoot = "nolu://localhost/";
const filler = Array.from({ length: 30 }, (_, i) => `第 ${i + 1} 段，留白让文字呼吸。`).join("\n\n");

const MAIN = `---
title: 渲染样张
---

# 渲染样张

给文字一点留白。行内公式 $E = mc^2$，[官网](https://example.com/nolu?from=app)，[另一篇](other.md#part)，<https://example.org/auto>。

> [!TIP]
> 提示使用强调色。

\`\`\`js
// 计算阅读时间
export const minutes = (count) => Math.max(1, Math.ceil(count / 450));
\`\`\`

$$
\\int_0^1 x^2 \\, dx = \\frac{1}{3}
$$

## 表格与图表

| 配色 | 背景 |
| --- | --- |
| 暖纸 | #faf9f5 |
| 深色 | #202421 |

\`\`\`mermaid
graph LR
  A[打开] --> B{Markdown?}
  B --> C[渲染]
\`\`\`

- [x] 已完成
- [ ] 未完成
`;

const OTHER = `# Other

${filler}

## Part

到了。
`;

// The rendered state of the page, in one round trip.
const VIEW = `
  const article = document.getElementById("markdown");
  const img = article.querySelector(".mermaid-image");
  return {
    headings: [...article.querySelectorAll("h1, h2")].map((h) => h.id),
    outline: [...document.querySelectorAll("#outline-items a")].map((a) => a.textContent),
    hljs: Boolean(article.querySelector("code.hljs .hljs-keyword")),
    katex: article.querySelectorAll(".katex").length,
    unset: article.querySelectorAll(".math-source, .math-error").length,
    diagram: img ? img.getAttribute("src").slice(0, 19) : null,
    words: document.getElementById("word-count").textContent,
    meta: document.getElementById("document-meta").textContent,
    theme: document.documentElement.dataset.theme,
  };`;

describe("rendered documents in the app", { timeout: 150_000 }, () => {
  let desktop, driver, session, main, launched;

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    launched = await desktop.catchExternalLinks();
    driver = await desktop.startDriver();
    main = await desktop.writeDocument("main.md", MAIN);
    await desktop.writeDocument("other.md", OTHER);
    session = await Session.create(driver.url, [main]);
    // Screenshots at the size a reader's window might have.
    const window = await waitFor(async () => (await desktop.appWindows())[0], { what: "the app's window" });
    await desktop.run("xdotool", ["windowmove", window.id, "0", "0"]);
    await desktop.run("xdotool", ["windowsize", window.id, "1000", "760"]);
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  it("renders headings, code, formulas and a diagram, with outline and word count", async (t) => {
    const view = await waitFor(
      async () => {
        const v = await session.execute(VIEW);
        return v.hljs && v.katex === 2 && v.diagram ? v : false;
      },
      { timeout: 30_000, what: "the enriched document" },
    );
    assert.deepEqual(view.headings, ["md-渲染样张", "md-表格与图表"]);
    assert.deepEqual(view.outline, ["渲染样张", "表格与图表"]);
    assert.equal(view.unset, 0);
    assert.equal(view.diagram, "data:image/svg+xml;");
    assert.match(view.words, /^\d[\d,]* 字$/);
    assert.equal(view.meta, "约 1 分钟阅读");
    assert.equal(await session.url(), pageRoot);
    await waitFor(async () => (await desktop.appWindows()).some((w) => w.title === titleFor("main.md")), {
      what: "the window title",
    });
    t.diagnostic(`screenshot: ${await desktop.screenshot("render-warm.png")}`);
    await session.execute(`document.getElementById("reader").scrollTop = 560; return null;`);
    t.diagnostic(`screenshot: ${await desktop.screenshot("render-warm-lower.png")}`);
    await session.execute(`document.getElementById("reader").scrollTop = 0; return null;`);
  });

  it("redraws for the dark theme", async (t) => {
    const before = await session.execute(`return document.querySelector("#markdown .mermaid-image").src`);
    await session.execute(`document.querySelector('.theme-option[data-theme-choice="dark"]').click(); return null;`);
    await waitFor(
      async () => {
        const src = await session.execute(`return document.querySelector("#markdown .mermaid-image")?.src ?? ""`);
        return src !== "" && src !== before;
      },
      { timeout: 20_000, what: "the diagram in dark colours" },
    );
    assert.equal((await session.execute(VIEW)).theme, "dark");
    t.diagnostic(`screenshot: ${await desktop.screenshot("render-dark.png")}`);
    await session.execute(`document.querySelector('.theme-option[data-theme-choice="warm"]').click(); return null;`);
  });

  it("hands web links to the system once a click and stays on the page", async () => {
    const lines = async () => (await readFile(launched, "utf8")).split("\n").filter(Boolean);
    // One click on each link; the second link's launch is waited for, and by
    // then a second launch of the first would have come before it.
    for (const [href, seen] of [
      ["https://example.com/nolu?from=app", 1],
      ["https://example.org/auto", 2],
    ]) {
      const [link] = await session.findAll(`#markdown a[href="${href}"]`);
      await session.click(link);
      await waitFor(async () => (await lines()).includes(href), { what: `the system's browser asked for ${href}` });
      assert.equal((await lines()).length, seen, JSON.stringify(await lines()));
    }
    assert.deepEqual(await lines(), ["https://example.com/nolu?from=app", "https://example.org/auto"]);
    assert.equal(await session.url(), pageRoot);
  });

  it("opens a relative Markdown link in the same window, at its anchor", async () => {
    const [link] = await session.findAll('#markdown a[href="other.md#part"]');
    await session.click(link);
    await waitFor(async () => (await desktop.appWindows()).some((w) => w.title === titleFor("other.md")), {
      what: "the window titled after other.md",
    });
    await waitFor(
      async () =>
        session.execute(`
          const heading = document.getElementById("md-part");
          const reader = document.getElementById("reader");
          if (!heading || reader.scrollTop === 0) return false;
          const top = heading.getBoundingClientRect().top - reader.getBoundingClientRect().top;
          return top >= 0 && top < reader.clientHeight;`),
      { what: "the anchor of the other document in view" },
    );
    const view = await session.execute(VIEW);
    assert.deepEqual(view.headings, ["md-other", "md-part"]);
    assert.deepEqual(view.outline, ["Other", "Part"]);
    assert.equal(await session.execute(`return document.getElementById("document-title").textContent`), "other.md");
    assert.equal(await session.url(), pageRoot);
  });
});
