// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { preparePrintRoot, printCopy } from "../../src/print-root.js";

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

  it("reports nothing missing without images, and replaces an earlier root", async () => {
    await preparePrintRoot(article(), { wait: 10, fonts: null });
    expect(await preparePrintRoot(article(), { wait: 10, fonts: null })).toBe(false);
    expect(document.querySelectorAll("#print-root")).toHaveLength(1);
  });
});
