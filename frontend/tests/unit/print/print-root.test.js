// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { fitTablesToPages, pageBox, preparePrintRoot, printCopy } from "../../../src/print/print-root.js";

const article = () => document.getElementById("markdown");

beforeEach(() => {
  document.body.innerHTML = `<article id="markdown" class="markdown">
    <pre><button class="copy-code">复制</button><span class="code-language">js</span><code>x</code></pre>
    <section class="mermaid-block"><div class="diagram-view"><svg></svg></div><details class="diagram-source"><summary>源码</summary><pre>graph</pre></details></section>
    <div class="front-matter">title</div>
    <details><summary>折叠</summary><p>里面</p></details>
    <p>前<mark class="search-hit">搜</mark><mark class="search-hit">索</mark>后</p>
  </article>`;
});

describe("the printed copy of the article", () => {
  it("leaves out the reader's controls, opens folds and unwraps search marks into one text", () => {
    const copy = printCopy(article());
    expect(copy.id).toBe("");
    expect(copy.querySelectorAll("button, .code-language, .diagram-source, .front-matter, mark")).toHaveLength(0);
    expect(copy.querySelector(".diagram-view svg")).not.toBeNull();
    expect(copy.querySelector("details").open).toBe(true);
    const paragraph = copy.lastElementChild;
    expect(paragraph.childNodes).toHaveLength(1);
    expect(paragraph.textContent).toBe("前搜索后");
    // The article itself is untouched.
    expect(article().querySelectorAll("mark")).toHaveLength(2);
    expect(article().id).toBe("markdown");
  });

  it("replaces an image that did not load by a note with its alt text, and reports it", async () => {
    article().insertAdjacentHTML("beforeend", '<p><img alt="封面" src="x.png"><img alt="" src="y.png"></p>');
    const missing = await preparePrintRoot(article(), { wait: 10, fonts: null });
    expect(missing).toBe(true);
    const root = document.getElementById("print-root");
    expect([...root.querySelectorAll(".image-missing")].map((p) => p.textContent)).toEqual([
      "图片未加载：封面",
      "图片未加载：图片",
    ]);
    expect(root.querySelectorAll("img")).toHaveLength(0);
  });

  it("turns the article's notes for images it gave up on into the same note", async () => {
    article().insertAdjacentHTML(
      "beforeend",
      '<p><span class="image-placeholder"><strong>图表</strong><span>图片无法加载：a.png。</span></span></p>',
    );
    expect(await preparePrintRoot(article(), { wait: 10, fonts: null })).toBe(true);
    const root = document.getElementById("print-root");
    expect([...root.querySelectorAll(".image-missing")].map((p) => p.textContent)).toEqual(["图片未加载：图表"]);
    expect(root.querySelector(".image-placeholder")).toBeNull();
  });

  it("reports nothing missing without images, and replaces an earlier root", async () => {
    await preparePrintRoot(article(), { wait: 10, fonts: null });
    expect(await preparePrintRoot(article(), { wait: 10, fonts: null })).toBe(false);
    expect(document.querySelectorAll("#print-root")).toHaveLength(1);
  });
});

describe("long tables cut to the pages of a known paper", () => {
  // jsdom lays nothing out: each element reports the height in its data-h
  // attribute, a table the sum of its rows.
  const realRect = Element.prototype.getBoundingClientRect;
  beforeEach(() => {
    Element.prototype.getBoundingClientRect = function rect() {
      const rows = this.tagName === "TABLE" ? [...this.rows] : [this];
      const height = rows.reduce((sum, row) => sum + Number(row.dataset?.h ?? 0), 0);
      return { top: 0, left: 0, width: 0, height, right: 0, bottom: height };
    };
    return () => {
      Element.prototype.getBoundingClientRect = realRect;
    };
  });

  const table = (rows, height) =>
    `<table><caption>表</caption><colgroup><col></colgroup><thead><tr data-h="40"><th>头</th></tr></thead><tbody>${Array.from(
      { length: rows },
      (_, i) => `<tr data-h="${height}"><td>r${i + 1}</td></tr>`,
    ).join("")}</tbody></table>`;

  it.each([
    // rows, row height, page height, the rows of each page's table
    [3, 100, 1000, null],
    // 96 % of the page for a piece: the header and nine rows of 100 px.
    [30, 100, 1000, [9, 9, 9, 3]],
    [10, 300, 1000, [3, 3, 3, 1]],
    [4, 2000, 1000, [1, 1, 1, 1]],
  ])("%i rows of %i px on pages of %i px", (rows, height, pageHeight, expected) => {
    document.body.innerHTML = `<section id="print-root"><article>${table(rows, height)}</article></section>`;
    const root = document.getElementById("print-root");
    fitTablesToPages(root, { width: 700, height: pageHeight });
    expect(root.style.width).toBe("700px");
    const tables = [...root.querySelectorAll("table")];
    if (!expected) {
      expect(tables).toHaveLength(1);
      expect(tables[0].classList.contains("print-keep")).toBe(true);
      return;
    }
    expect(tables.map((t) => t.tBodies[0].rows.length)).toEqual(expected);
    // Every part starts a page with the header; rows stay in order.
    expect(tables.every((t) => t.classList.contains("print-page-start") && t.tHead.textContent === "头")).toBe(true);
    expect(tables.flatMap((t) => [...t.tBodies[0].rows].map((r) => r.textContent))).toEqual(
      Array.from({ length: rows }, (_, i) => `r${i + 1}`),
    );
    expect(tables.map((t) => Boolean(t.caption))).toEqual(tables.map((_, i) => i === 0));
    expect(tables.every((t) => t.querySelector("colgroup"))).toBe(true);
  });

  it("lays A4 out across or down the page by orientation", () => {
    const portrait = pageBox(false);
    const landscape = pageBox(true);
    expect(portrait.width).toBeCloseTo(7.17 * 96);
    expect(portrait.height).toBeCloseTo(10.59 * 96);
    expect(landscape).toEqual({ width: portrait.height, height: portrait.width });
  });
});
