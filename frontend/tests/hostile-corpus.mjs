// Hostile and extreme documents, and the checks every one of them must pass,
// shared by the browser tests (Chromium, browser preview mode) and the
// end-to-end tests (the real app). The checks are page scripts written as
// functions, so both Playwright and WebDriver can run them.

const repeat = (text, n) => text.repeat(n);

// Documents that need the page's own ids and classes are made in the page
// (see PAGE_REACHING below); these are fixed texts.
export const EXTREME_DOCUMENTS = {
  "deeply nested quotes": `${repeat(">", 5000)} deep quote\n\nAfter the quotes.`,
  "deeply nested lists": `${repeat("- ", 5000)}deep item\n\nAfter the lists.`,
  "nested lists line by line": Array.from({ length: 1500 }, (_, i) => `${" ".repeat(i * 2)}- level ${i}`).join("\n"),
  "deeply nested emphasis and links": `${repeat("*a ", 3000)}x${repeat(" a*", 3000)}\n\n${repeat("[", 5000)}x${repeat("](#x)", 5000)}`,
  "very many headings": Array.from({ length: 130_000 }, (_, i) => `# h${i}`).join("\n"),
  "unclosed folding blocks": repeat("<details><summary>s</summary>\n", 30_000),
  "folding blocks without summaries closing": repeat("<details><summary>never closed ", 20_000),
  "deep raw HTML": `${repeat("<div>", 100_000)}deep${repeat("</div>", 100_000)}`,
  "colliding ids": [
    '<a id="top"></a><span id="top">second top</span>',
    "# Anchor top",
    "# anchor-top",
    '<p id="md-anchor-top">raw that looks renamed</p>',
    "Note[^1] and [up](#top).",
    '<a id="footnote-1">fake note</a>',
    "[^1]: The note.",
  ].join("\n\n"),
};

// Formula and diagram work at its worst, for the benchmarks (the budget
// tests have their own).
export const ENRICHMENT_EXTREMES = {
  "formula macro bomb": `$$\\def\\a#1{#1#1#1#1#1#1#1#1#1#1}\\a{\\a{\\a{\\a{\\sqrt{\\frac{x}{y}}}}}}$$\n\nAfter the formula.`,
  "diagram of 3000 nodes": `\`\`\`mermaid\nflowchart TD\n${Array.from({ length: 3000 }, (_, i) => `  N${i}[${i}]`).join("\n")}\n\`\`\`\n\nAfter the diagram.`,
};

// Labels, buttons and links aimed at every element of the page outside the
// article, by id; and one element dressed in each class the page's style
// sheets know. Runs in the page, returns the Markdown.
export function pageReachingDocument() {
  const article = document.getElementById("markdown");
  const ids = [...document.querySelectorAll("[id]")].filter((e) => !article.contains(e) && e !== article).map((e) => e.id);
  const classes = new Set();
  for (const sheet of document.styleSheets) {
    let rules;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    const visit = (list) => {
      for (const rule of list) {
        if (rule.selectorText) for (const [, name] of rule.selectorText.matchAll(/\.([A-Za-z_][\w-]*)/g)) classes.add(name);
        if (rule.cssRules) visit(rule.cssRules);
      }
    };
    visit(rules);
  }
  const lines = ["# 页面控件", ""];
  for (const id of ids) {
    lines.push(
      `<label for="${id}">标签 ${id}</label> <button type="button" popovertarget="${id}" popovertargetaction="show">弹出 ${id}</button> ` +
        `<button type="button" commandfor="${id}" command="show-modal">命令 ${id}</button> <input type="checkbox" form="${id}"> ` +
        `<span aria-controls="${id}" aria-labelledby="${id}" aria-owns="${id}">引用 ${id}</span> <a href="#${id}">链接 ${id}</a>`,
      "",
    );
  }
  lines.push("# 页面样式", "");
  for (const name of classes) lines.push(`<div class="${name}" role="dialog" aria-modal="true">伪造的界面消息 ${name}</div>`, "");
  lines.push('<dialog open>打开的对话框</dialog>', "", '<div popover id="own-popover">弹出层</div>', "");
  return lines.join("\n");
}

// What the page's controls look like, to compare before and after the
// article's elements are clicked: values, pressed and expanded states,
// hidden panels, open dialogs and popovers, stored preferences (but the
// reading positions), the root's appearance.
export function pageState() {
  const article = document.getElementById("markdown");
  const outside = [...document.querySelectorAll("*")].filter((e) => !article.contains(e));
  const controls = outside
    .filter((e) => e.id && (e.matches("input, select, textarea, button, [aria-pressed], [aria-expanded], [hidden], dialog, [popover]") || e.hidden))
    .map((e) => ({
      id: e.id,
      value: "value" in e ? String(e.value) : null,
      checked: "checked" in e ? e.checked : null,
      pressed: e.getAttribute("aria-pressed"),
      expanded: e.getAttribute("aria-expanded"),
      hidden: e.hidden,
    }));
  const popovers = [...document.querySelectorAll("*")].filter((e) => {
    try {
      return e.matches(":popover-open");
    } catch {
      return false;
    }
  }).length;
  const stored = {};
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    // Reading positions follow the reader's scrolling, which clicks in the
    // article may cause; they are the page's own record, not a control.
    if (key === "nolu-positions") continue;
    stored[key] = localStorage.getItem(key);
  }
  return JSON.stringify({
    controls,
    popovers,
    modal: [...document.querySelectorAll("dialog")].filter((d) => d.open && !article.contains(d)).length,
    stored,
    root: document.documentElement.getAttribute("style") ?? "",
    theme: document.documentElement.dataset.theme ?? "",
    appClasses: document.getElementById("app")?.className ?? "",
  });
}

// Clicks every label, button, link and summary of the article, and toggles
// its checkboxes, as a reader might.
export function clickArticle() {
  const article = document.getElementById("markdown");
  let clicked = 0;
  for (const element of article.querySelectorAll("label, button, a, summary, input, [popovertarget], [commandfor]")) {
    element.click();
    clicked++;
  }
  return clicked;
}

// Whether the toolbar and the status bar are what is under the pointer at
// their own points: nothing of the article may cover them.
export function chromeUncovered() {
  const article = document.getElementById("markdown");
  const covered = [];
  for (const selector of [".toolbar", ".statusbar"]) {
    const bar = document.querySelector(selector);
    if (!bar || bar.hidden) continue;
    const box = bar.getBoundingClientRect();
    for (const x of [box.left + 8, box.left + box.width / 2, box.right - 8]) {
      const y = box.top + box.height / 2;
      const hit = document.elementFromPoint(x, y);
      if (!hit || article.contains(hit) || !bar.contains(hit)) covered.push(`${selector} at ${Math.round(x)},${Math.round(y)}: ${hit?.outerHTML.slice(0, 60)}`);
    }
  }
  const fixed = [...article.querySelectorAll("*")].filter((e) => ["fixed", "sticky"].includes(getComputedStyle(e).position)).length;
  return { covered, fixed };
}

// The shown document or its fallback, in one look.
export function shownDocument() {
  const article = document.getElementById("markdown");
  const fallback = article.querySelector(":scope > pre.render-fallback");
  return {
    text: article.textContent.slice(0, 200),
    length: article.textContent.length,
    fallback: Boolean(fallback),
    notice: document.getElementById("document-notice")?.hidden === false ? document.getElementById("document-notice").textContent : "",
    ids: [...article.querySelectorAll("[id]")].map((e) => e.id),
    headings: document.querySelectorAll("#outline-items a").length,
    pending: Boolean(article.querySelector(".render-pending")),
  };
}

// An ordinary document, to show that the page renders normally afterwards.
export const ORDINARY = [
  "# 普通文档",
  "",
  "正文[^n]，公式 $a^2$，[外链](https://example.com)。",
  "",
  "## 第二节",
  "",
  "- 一",
  "- 二",
  "",
  "[^n]: 脚注内容。",
].join("\n");

export function ordinaryShown() {
  const article = document.getElementById("markdown");
  return {
    headings: [...article.querySelectorAll("h1, h2")].map((h) => h.id),
    footnote: Boolean(article.querySelector("section.footnotes li")),
    items: article.querySelectorAll("li").length,
  };
}
