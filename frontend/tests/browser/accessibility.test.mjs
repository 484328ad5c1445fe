// The page as the standard accessibility checker (axe-core) sees it: each view
// of the app, in every theme, with no violation. A view is loaded once; the
// theme is switched in place through the appearance buttons, as the settings
// page switches it. Only colours change with the theme, so the whole rule set
// runs in the first theme and the colour rules in each of the others.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { after, before, describe, it } from "node:test";
import { editorReady } from "./editor.mjs";
import { publishedDocument, startPreview } from "./preview.mjs";

const AXE = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// Theme, and the system's colour scheme it is shown under: "system" follows
// the system, so it is checked under both.
const THEMES = [
  ["warm", "light"],
  ["sage", "light"],
  ["light", "light"],
  ["dark", "light"],
  ["system", "light"],
  ["system", "dark"],
];
// The rules whose outcome depends on colours.
const COLOUR_RULES = ["color-contrast", "link-in-text-block"];

const DOC = publishedDocument({ name: "富文本.md", path: "/home/me/富文本.md" });

// A document with everything the reader renders beyond plain text.
const RICH = `---
title: 富文本
---

# 富文本示例

一段正文，带有 **粗体**、*斜体*、~~删除线~~、\`行内代码\` 和[一个链接](https://example.com/)。这里有一个脚注[^note]。

> 引用的一段话。

## 任务

- [x] 写完草稿
- [ ] 校对全文
  - [x] 第一章

## 表格

| 事项 | 做法 |
| :--- | :--- |
| 打开 | 拖入文件 |
| 编辑 | 点编辑按钮 |

## 提示

> [!NOTE]
> 一条说明。

> [!TIP]
> 一个窍门。

> [!IMPORTANT]
> 一件要紧的事。

> [!WARNING]
> 一个警告。

> [!CAUTION]
> 一句小心。

## 公式

行内公式 $E = mc^2$，以及：

$$
\\int_0^1 x^2 \\, dx = \\frac{1}{3}
$$

## 图表

\`\`\`mermaid
graph TD
  A[开始] --> B[结束]
\`\`\`

## 代码

\`\`\`js
// 注释
const answer = "文字" + 42; // 行尾注释
function read(path) {
  return path.length > 0 ? true : null;
}
\`\`\`

---

*结束。*

[^note]: 脚注的内容。
`;

const ENTRY = (path, missing = false) => ({ name: path.split("/").at(-1), path, openedAt: "", missing });
const BRIDGE = {
  "Reader.Current": null,
  "Reader.BackgroundMode": false,
  "Reader.RecoveryDrafts": [
    { id: "DRAFT", name: "草稿.md", updatedAt: "2026-12-01T09:00:00Z", originalPath: "/home/me/草稿.md", error: "" },
  ],
  "Reader.UpdateStatus": {
    version: "1.0.0",
    configured: true,
    enabled: true,
    reason: "",
    automaticChecks: true,
    lastCheck: "2026-12-01 10:00",
  },
  "Reader.Recent": [ENTRY("/home/me/notes/today.md"), ENTRY("/home/me/old/gone.md", true), ENTRY("/srv/book/第一章.md")],
  "Reader.SetDirty": null,
  "Reader.SyncRecovery": null,
  "Reader.Reset": true,
  "Reader.RecoveryKey": "SAMPLE",
};

let preview;

before(async () => {
  preview = await startPreview();
});

after(async () => {
  await preview?.close();
});

async function openApp() {
  const { page, errors } = await preview.openPage({ bridge: BRIDGE });
  // Without transitions a theme's colours are there at once.
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.evaluate(`${AXE}\n;undefined`);
  await page.waitForSelector("#recovery-banner:not([hidden])");
  return { page, errors };
}

// The rich document, as the backend publishes it, once its formula and
// diagram are drawn.
async function showRich(page) {
  await page.evaluate((d) => window.__emit("document-changed", d), { ...DOC, markdown: RICH });
  await page.waitForSelector("#document-shell:not([hidden])");
  await page.waitForSelector("#markdown .katex");
  await diagramsDrawn(page);
}

// Every diagram shows its picture: a theme change draws them again.
const diagramsDrawn = (page) =>
  page.waitForFunction(
    () => {
      const views = [...document.querySelectorAll("#markdown .diagram-view")];
      return views.every((view) => view.querySelector("img.mermaid-image")?.complete);
    },
    null,
    { timeout: 60_000 },
  );

// The violations axe finds, as lines naming the rule and the elements.
async function violations(page, rules, off = []) {
  const found = await page.evaluate(async ([only, without]) => {
    const options = { resultTypes: ["violations"] };
    if (only) options.runOnly = { type: "rule", values: only };
    options.rules = Object.fromEntries(without.map((rule) => [rule, { enabled: false }]));
    const result = await window.axe.run(document, options);
    return result.violations.map((v) => ({
      rule: v.id,
      nodes: v.nodes.map((n) => `${n.target.join(" ")}${n.any[0]?.data?.contrastRatio ? ` (${n.any[0].data.contrastRatio}:1, ${n.any[0].data.fgColor} on ${n.any[0].data.bgColor})` : ""}`),
    }));
  }, [rules, off]);
  return found.flatMap(({ rule, nodes }) => nodes.map((node) => `${rule}: ${node}`));
}

// Checks the view as it is now in every theme; ready waits for what a theme
// change redraws; off names rules that do not apply to this view.
async function checkThemes(page, view, ready = async () => {}, off = []) {
  const found = [];
  for (const [index, [theme, scheme]] of THEMES.entries()) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.evaluate((choice) => document.querySelector(`[data-theme-choice="${choice}"]`).click(), theme);
    await page.waitForFunction((choice) => document.documentElement.dataset.theme === choice, theme);
    await ready();
    const lines = await violations(page, index === 0 ? null : COLOUR_RULES, off);
    found.push(...lines.map((line) => `${view}, ${theme} (${scheme}): ${line}`));
  }
  assert.deepEqual(found, []);
}

describe("axe finds nothing in any theme", () => {
  it("on the start page, with the recent documents and a draft to restore", async () => {
    const { page, errors } = await openApp();
    await page.waitForSelector("#start-recent:not([hidden])");
    await checkThemes(page, "start page");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("in the sample document", async () => {
    const { page, errors } = await openApp();
    await page.click("#sample");
    await page.waitForSelector("#document-shell:not([hidden])");
    await page.waitForSelector("#markdown pre code.hljs");
    await checkThemes(page, "sample");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("in a document with tasks, a table, alerts, footnotes, a formula and a diagram", async () => {
    const { page, errors } = await openApp();
    await showRich(page);
    await checkThemes(page, "rich document", () => diagramsDrawn(page));
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("on every section of the settings page", async () => {
    const { page, errors } = await openApp();
    await page.click("#settings-toggle");
    const sections = await page.$$eval("[data-settings-tab]", (tabs) => tabs.map((tab) => tab.dataset.settingsTab));
    for (const section of sections) {
      await page.click(`#settings-tab-${section}`);
      await page.waitForSelector(`#settings-${section}:not([hidden])`);
      await checkThemes(page, `settings ${section}`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("with the recent panel open", async () => {
    const { page, errors } = await openApp();
    await page.click("#quick-recent");
    await page.waitForFunction(() => {
      const list = document.getElementById("recent-items");
      return !list.hasAttribute("aria-busy") && list.querySelector(".recent-row");
    });
    await checkThemes(page, "recent panel");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("with the find bar open on matches", async () => {
    const { page, errors } = await openApp();
    await showRich(page);
    await page.click("#find-toggle");
    await page.keyboard.type("文");
    await page.waitForFunction(() => /^\d+ \/ \d+$/.test(document.getElementById("find-count").textContent));
    await checkThemes(page, "find bar", () => diagramsDrawn(page));
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("in the editing layout", async () => {
    const { page, errors } = await openApp();
    await showRich(page);
    await page.click("#edit-toggle");
    await editorReady(page);
    await page.waitForSelector("#editor-resizer:not([hidden])");
    await page.click("#editor");
    await page.keyboard.press("Control+End");
    await page.keyboard.type("\n\n新的一段。");
    await page.waitForSelector("#editing-bar:not([hidden])");
    await page.waitForFunction(() => document.getElementById("editor-dirty").textContent === "未保存");
    // The preview follows the typing to the end, where its window no longer
    // holds the document's first heading: the page then has no h1 at all.
    await page.waitForFunction(() => {
      const last = [...document.querySelectorAll("#markdown p")].find((p) => p.textContent === "新的一段。");
      return last && !document.querySelector("#markdown h1");
    });
    await checkThemes(page, "editing", () => diagramsDrawn(page), ["page-has-heading-one"]);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("what a screen reader is told", () => {
  // The live region's messages, once it is certain to be in the
  // accessibility tree: shown to it, though not on screen.
  const announced = (page) =>
    page.$eval("#announcer", (region) => ({
      live: region.getAttribute("aria-live"),
      atomic: region.getAttribute("aria-atomic"),
      role: region.getAttribute("role"),
      exposed: getComputedStyle(region).display !== "none" && !region.closest("[hidden], [aria-hidden='true'], [inert]"),
      messages: [...region.children].map((line) => line.textContent),
    }));

  it("that a document opened, and each toast's words", async () => {
    const { page, errors } = await openApp();
    await page.evaluate((d) => window.__emit("document-changed", d), { ...DOC, markdown: "# 笔记\n" });
    await page.waitForSelector("#document-shell:not([hidden])");
    assert.deepEqual(await announced(page), { live: "polite", atomic: "false", role: "status", exposed: true, messages: ["已打开 富文本.md"] });

    // The same document again, as the watch publishes it, is no new opening.
    await page.evaluate((d) => window.__emit("document-changed", d), { ...DOC, markdown: "# 笔记\n\n改了。\n", revision: 4 });
    await page.waitForFunction(() => document.getElementById("markdown").textContent.includes("改了"));
    await page.evaluate(() => window.__emit("notice", "文件已被删除。"));
    await page.waitForSelector("#toast:not([hidden])");
    assert.deepEqual((await announced(page)).messages, ["已打开 富文本.md", "文件已被删除。"]);
    // The toast itself is only seen: its words are read once, from the region.
    assert.equal(await page.$eval("#toast", (toast) => toast.getAttribute("aria-hidden")), "true");

    // Over the settings page, which makes the rest of the window inert, the
    // region still speaks.
    await page.click("#settings-toggle");
    await page.click("#settings-tab-reading");
    await page.click("#reset-layout");
    assert.deepEqual(await announced(page), {
      live: "polite",
      atomic: "false",
      role: "status",
      exposed: true,
      messages: ["已打开 富文本.md", "文件已被删除。", "已恢复默认分栏宽度。"],
    });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("which section is being read, on its outline entry", async () => {
    const { page, errors } = await openApp();
    const sections = Array.from({ length: 4 }, (_, i) => `## 第${i + 1}节\n\n${"一段足够长的正文。\n\n".repeat(30)}`).join("\n");
    await page.evaluate((d) => window.__emit("document-changed", d), { ...DOC, markdown: `# 标题\n\n${sections}` });
    await page.waitForSelector("#outline-items a[aria-current='location']");
    // The current entry, and every entry described as the current section.
    const current = () =>
      page.$$eval("#outline-items a[aria-current], #outline-items a[aria-describedby]", (links) =>
        links.map((link) => [
          link.textContent,
          link.getAttribute("aria-current"),
          document.getElementById(link.getAttribute("aria-describedby"))?.textContent,
        ]),
      );
    assert.deepEqual(await current(), [["标题", "location", "当前章节"]]);
    await page.$eval("#reader", (reader) => {
      const heading = [...document.querySelectorAll("#markdown h2")].find((h) => h.textContent === "第3节");
      reader.scrollTop += heading.getBoundingClientRect().top - reader.getBoundingClientRect().top;
    });
    await page.waitForFunction(() => document.querySelector("#outline-items a[aria-current]")?.textContent === "第3节");
    assert.deepEqual(await current(), [["第3节", "location", "当前章节"]]);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
