import { afterEach, describe, expect, it } from "vitest";
import { render, sourcePositions } from "../../../src/markdown/render.js";
import { resolveImageSource, OUT_OF_SCOPE_MESSAGE, loadFailureMessage } from "../../../src/markdown/images.js";
import { createHeadingIds, headingBase } from "../../../src/markdown/headings.js";
import { isDangerousHref } from "../../../src/markdown/rework.js";

const BASE = "localasset://localhost/TOKEN/docs/";

function rendered(text, assetBase = BASE) {
  const article = document.createElement("article");
  document.body.append(article);
  const result = render(text, article, assetBase).result;
  return { article, result };
}

afterEach(() => {
  document.body.replaceChildren();
});

describe("heading ids", () => {
  it.each([
    ["Intro", "md-intro"],
    ["  Hello   World  ", "md-hello-world"],
    ["你好 World", "md-你好-world"],
    ["C++ & Rust!", "md-c--rust"],
    ["snake_case-and-dash", "md-snake_case-and-dash"],
    ["Ünïcödé 123", "md-ünïcödé-123"],
    ["!!!", "md-section"],
    ["", "md-section"],
  ])("%j → %s", (text, id) => {
    expect(headingBase(text)).toBe(id);
  });

  it("numbers repeats and skips numbers already taken", () => {
    const next = createHeadingIds();
    expect(["Intro", "Intro", "Intro", "Intro 2", "Intro", "x"].map(next)).toEqual([
      "md-intro",
      "md-intro-2",
      "md-intro-3",
      "md-intro-2-2",
      "md-intro-4",
      "md-x",
    ]);
    const taken = createHeadingIds();
    expect(["a-2", "a", "a"].map(taken)).toEqual(["md-a-2", "md-a", "md-a-3"]);
  });

  it("gives every heading an id and lists them in order", () => {
    const { article, result } = rendered("# X\n\n## X\n\n<h3 id=\"own\">Raw</h3>\n\n#### \n\n> ##### In quote");
    expect(result.headings).toEqual([
      { id: "md-x", text: "X", level: 1 },
      { id: "md-x-2", text: "X", level: 2 },
      { id: "md-raw", text: "Raw", level: 3 },
      { id: "md-未命名章节", text: "未命名章节", level: 4 },
      { id: "md-in-quote", text: "In quote", level: 5 },
    ]);
    expect([...article.querySelectorAll("h1,h2,h3,h4,h5")].map((h) => h.id)).toEqual(result.headings.map((h) => h.id));
  });

  it("starts afresh on every render", () => {
    const article = document.createElement("article");
    render("# A\n\n# A", article, "");
    expect(render("# A", article, "").result.headings[0].id).toBe("md-a");
  });

  it("heading text with markup gives text, never HTML", () => {
    const { result } = rendered('# <img src=x onerror="alert(1)">Title <b>bold</b>');
    expect(result.headings[0].text).toBe("Title bold");
  });
});

describe("ids and in-document links", () => {
  it.each([
    ["link to a later duplicate heading", "# x\n\n# x\n\n[a](#md-x-2)", "#md-x-2"],
    ["link by plain heading text is left for the md- fallback", "# x\n\n[b](#x)", "#x"],
    ["raw anchor", '<a id="top"></a>\n\n[t](#top)', "#md-anchor-top"],
    ["raw anchor with a percent-encoded link", '<a id="中文"></a>\n\n[t](#%E4%B8%AD%E6%96%87)', `#${encodeURIComponent("md-anchor-中文")}`],
    ["raw heading id follows the heading id", '<h2 id="intro">Intro Text</h2>\n\n[i](#intro)', "#md-intro-text"],
    ["undecodable fragment stays", "[u](#%E4%ZZ)", "#%E4%ZZ"],
    ["first of two equal ids wins", '<span id="d">1</span><span id="d">2</span>\n\n[d](#d)', "#md-anchor-d"],
  ])("%s", (_, text, href) => {
    const { article } = rendered(text);
    expect(article.querySelector("a[href]").getAttribute("href")).toBe(href);
  });

  it("prefixes ids that are not headings", () => {
    const { article } = rendered('<div id="box">x</div>\n\n<p id="user-content-given">y</p>');
    expect(article.querySelector("div").id).toBe("md-anchor-box");
    expect(article.querySelector("p").id).toBe("md-anchor-given");
  });

  it("maps aria-describedby word by word", () => {
    const { article } = rendered('<span id="a">A</span><span id="b">B</span><span aria-describedby="a  unknown b">x</span>');
    expect(article.querySelector("[aria-describedby]").getAttribute("aria-describedby")).toBe(
      "md-anchor-a md-anchor-b",
    );
  });

  it("footnote links and labels point at the rendered elements", () => {
    const { article } = rendered("Note[^1].\n\n[^1]: Text.");
    const ref = article.querySelector("sup a");
    expect(ref.getAttribute("href")).toBe("#md-anchor-footnote-1");
    expect(ref.getAttribute("aria-describedby")).toBe("md-脚注");
    expect(article.querySelector("#md-脚注").textContent).toBe("脚注");
    const back = article.querySelector("li a");
    expect(back.getAttribute("href")).toBe(`#${ref.id}`);
  });
});

describe("image sources", () => {
  it.each([
    ["relative file", "pic.png", BASE, `${BASE}pic.png`],
    ["sub-directory", "img/a b.png", BASE, `${BASE}img/a%20b.png`],
    ["parent directory below the token", "../other/pic.png", BASE, "localasset://localhost/TOKEN/other/pic.png"],
    ["parent directory above the token", "../../pic.png", BASE, null],
    ["encoded parent directory", "%2e%2e/%2e%2e/pic.png", BASE, null],
    ["absolute path", "/abs/pic.png", BASE, null],
    ["protocol-relative", "//evil.example/pic.png", BASE, null],
    ["backslash", "\\\\server\\pic.png", BASE, null],
    ["file URL", "file:///x.png", BASE, null],
    ["other scheme", "localasset://localhost/OTHER/x.png", BASE, null],
    ["javascript", "javascript:alert(1)", BASE, null],
    ["empty", "", BASE, null],
    ["no asset base", "pic.png", "", null],
    ["web address", "https://example.com/a.png", "", "https://example.com/a.png"],
    ["web address any case", "HTTP://example.com/a.png", BASE, "HTTP://example.com/a.png"],
    ["data image", "data:image/png;base64,AAAA", "", "data:image/png;base64,AAAA"],
    ["data image any case", "DATA:IMAGE/WEBP;BASE64,AAAA", "", "DATA:IMAGE/WEBP;BASE64,AAAA"],
    ["data SVG", "data:image/svg+xml;base64,AAAA", BASE, null],
    ["data without base64", "data:image/png,AAAA", BASE, null],
    ["http asset base", "a.png", "http://localasset.localhost/TOKEN/", "http://localasset.localhost/TOKEN/a.png"],
    ["other http host as base", "a.png", "http://example.com/TOKEN/", null],
    ["query and fragment kept", "a.png?x=1#y", BASE, `${BASE}a.png?x=1#y`],
  ])("%s", (_, source, base, expected) => {
    expect(resolveImageSource(source, base)).toBe(expected);
  });
});

describe("images in the article", () => {
  it("resolved images are prepared to load lazily", () => {
    const { article } = rendered("![alt](pic.png)");
    const img = article.querySelector("img");
    expect(img.getAttribute("src")).toBe(`${BASE}pic.png`);
    expect(img.getAttribute("data-original-source")).toBe("pic.png");
    expect(img.getAttribute("loading")).toBe("lazy");
    expect(img.getAttribute("decoding")).toBe("async");
    expect(img.getAttribute("tabindex")).toBe("0");
    expect(img.getAttribute("title")).toBe("点击放大图片");
    expect(img.getAttribute("referrerpolicy")).toBe("no-referrer");
  });

  it.each([
    ["absolute", "![a](/abs/pic.png)", "a"],
    ["file", "![a](file:///x.png)", "a"],
    ["outside the token", "![](../../x.png)", "图片"],
    ["raw HTML without src", "<img alt=\"raw\">", "raw"],
  ])("%s: out-of-scope placeholder at once", (_, text, alt) => {
    const { article } = rendered(text);
    expect(article.querySelector("img")).toBeNull();
    const holder = article.querySelector("span.image-placeholder");
    expect(holder.querySelector("strong").textContent).toBe(alt);
    expect(holder.querySelector("span").textContent).toBe(OUT_OF_SCOPE_MESSAGE);
  });

  it("a failed load shows the decoded source, once", () => {
    const { article } = rendered("![图](a%20b.png) ![c](c%ZZ.png)");
    const [first, second] = article.querySelectorAll("img");
    first.dispatchEvent(new Event("error"));
    first.dispatchEvent(new Event("error"));
    second.dispatchEvent(new Event("error"));
    const holders = article.querySelectorAll("span.image-placeholder");
    expect(holders.length).toBe(2);
    expect(holders[0].querySelector("strong").textContent).toBe("图");
    expect(holders[0].querySelector("span").textContent).toBe(loadFailureMessage("a b.png"));
    expect(holders[1].querySelector("span").textContent).toBe(loadFailureMessage("c%ZZ.png"));
  });
});

describe("links", () => {
  it.each([
    ["javascript:alert(1)", true],
    ["JavaScript:alert(1)", true],
    ["  javascript:alert(1)", true],
    ["\u0001javascript:x", true],
    ["java\tscript:x", true],
    ["java\nscript:x", true],
    ["VBScript:x", true],
    ["data:text/html,x", true],
    ["file:///etc/passwd", true],
    ["https://example.com", false],
    ["mailto:a@b.c", false],
    ["notes/javascript:x.md", false],
    ["#javascript:", false],
  ])("%j dangerous: %s", (href, dangerous) => {
    expect(isDangerousHref(href)).toBe(dangerous);
  });

  it.each([
    ["[x](javascript:alert(1))"],
    ["[x](JAVASCRIPT:alert(1))"],
    ['<a href="  javascript:alert(1)">x</a>'],
    ['<a href="jav&#x09;ascript:alert(1)">x</a>'],
    ['<a href="data:text/html;base64,PHNjcmlwdD4=">x</a>'],
    ['<a href="vbscript:msgbox(1)">x</a>'],
    ['<a href="file:///etc/passwd">x</a>'],
  ])("%s loses its href", (text) => {
    const { article } = rendered(text);
    const link = article.querySelector("a");
    expect(link.hasAttribute("href")).toBe(false);
    expect(link.textContent).toBe("x");
  });

  it("every link gets rel and loses target", () => {
    const { article } = rendered('<a href="https://e.com" target="_top" rel="opener">e</a> [m](mailto:a@b.c)');
    for (const link of article.querySelectorAll("a")) {
      expect(link.getAttribute("rel")).toBe("noopener noreferrer");
      expect(link.hasAttribute("target")).toBe(false);
    }
  });
});

describe("tables", () => {
  it.each([
    ["2024-05-01", true],
    ["v1.2.3", true],
    ["50%", true],
    ["a+b/c:d@e_f", true],
    ["x".repeat(28), true],
    ["x".repeat(29), false],
    ["two words", false],
    ["中文", false],
    ["a,b", false],
  ])("cell %j compact: %s", (cell, compact) => {
    const { article } = rendered(`| h |\n|---|\n| ${cell} |`);
    expect(article.querySelector("td").classList.contains("compact-cell")).toBe(compact);
  });

  it("a cell with a line break is not compact", () => {
    const { article } = rendered("<table><tr><td>a<br>b</td></tr></table>");
    expect(article.querySelector("td").classList.contains("compact-cell")).toBe(false);
  });

  it.each([
    [4, false],
    [5, true],
  ])("first row of %i cells: wide %s", (cells, wide) => {
    const row = `|${" c |".repeat(cells)}`;
    const { article } = rendered(`${row}\n|${"---|".repeat(cells)}\n${row}`);
    const scroller = article.querySelector("div.table-scroll");
    expect(scroller.getAttribute("tabindex")).toBe("0");
    expect(scroller.getAttribute("role")).toBe("region");
    expect(scroller.getAttribute("aria-label")).toBe("表格，可横向滚动查看全部列");
    expect(scroller.firstElementChild.tagName).toBe("TABLE");
    expect(scroller.firstElementChild.classList.contains("wide-table")).toBe(wide);
  });
});

describe("inputs", () => {
  it("task checkboxes are read-only, out of the tab order and mark their item; other inputs go", () => {
    const { article } = rendered('- [x] done\n- [ ] open\n- plain\n\n<input type="text" value="x"><input type="checkbox" disabled>');
    const boxes = article.querySelectorAll("input");
    expect(boxes.length).toBe(3);
    for (const box of boxes) {
      expect(box.type).toBe("checkbox");
      expect(box.getAttribute("aria-readonly")).toBe("true");
      expect(box.disabled).toBe(false);
      expect(box.tabIndex).toBe(-1);
    }
    expect([...boxes].map((box) => box.checked)).toEqual([true, false, false]);
    expect([...article.querySelectorAll("li")].map((li) => li.classList.contains("task-item"))).toEqual([true, true, false]);
  });

  it.each([
    ["a tight list", "- [x] 写完 **草稿**\n- [ ] 校对", ["写完 草稿", "校对"]],
    ["a loose list", "- [x] 写完草稿\n\n- [ ] 校对\n  全文", ["写完草稿", "校对 全文"]],
    ["nested tasks, each named by its own words", "- [ ] 出版\n  - [x] 排版\n  - [ ] 印刷", ["出版", "排版", "印刷"]],
    ["a checkbox written as HTML outside a list", '<p><input type="checkbox" aria-label="别的名字"> 同意</p>', ["同意"]],
    ["a checkbox with no words beside it", '<p><input type="checkbox" aria-label="别的名字"></p>', [null]],
  ])("task checkboxes in %s are named by their item's words", (_, text, labels) => {
    const { article } = rendered(text);
    expect([...article.querySelectorAll("input")].map((box) => box.getAttribute("aria-label"))).toEqual(labels);
  });

  it("a click on a task checkbox leaves it as the document has it", () => {
    const { article } = rendered("- [x] done\n- [ ] open");
    const boxes = [...article.querySelectorAll("input")];
    for (const box of boxes) box.click();
    expect(boxes.map((box) => box.checked)).toEqual([true, false]);
  });
});

describe("code blocks", () => {
  it.each([
    ["```JS\nx\n```", "js"],
    ["```c++\nx\n```", "c++"],
    ["```cobol\nx\n```", "cobol"],
    ["```\nx\n```", "text"],
    ["    indented", "text"],
    ["```Mermaid\ngraph TD\n```", "mermaid"],
  ])("%j is labelled %s", (text, label) => {
    const { article } = rendered(text);
    const pre = article.querySelector("pre");
    const [labelElement, wrap, copy, code] = pre.children;
    expect(labelElement.className).toBe("code-language");
    expect(labelElement.textContent).toBe(label);
    expect(wrap.className).toBe("wrap-code");
    expect(wrap.type).toBe("button");
    expect(wrap.textContent).toBe("换行");
    expect(wrap.getAttribute("aria-label")).toBe("切换代码自动换行");
    expect(wrap.getAttribute("aria-pressed")).toBe("false");
    expect(copy.className).toBe("copy-code");
    expect(copy.getAttribute("aria-label")).toBe("复制代码");
    expect(copy.getAttribute("title")).toBe("复制代码");
    expect(code.tagName).toBe("CODE");
  });

  it("a fence labelled Mermaid with a capital M stays a code block", () => {
    const { article } = rendered("```Mermaid\ngraph TD\n```");
    expect(article.querySelector(".mermaid-block")).toBeNull();
  });

  it("the wrap button toggles wrapping and mirrors it", () => {
    const { article } = rendered("```\nlong line\n```");
    const pre = article.querySelector("pre");
    const wrap = pre.querySelector(".wrap-code");
    wrap.click();
    expect(pre.classList.contains("code-wrapped")).toBe(true);
    expect(wrap.getAttribute("aria-pressed")).toBe("true");
    wrap.click();
    expect(pre.classList.contains("code-wrapped")).toBe(false);
    expect(wrap.getAttribute("aria-pressed")).toBe("false");
  });
});

describe("source positions", () => {
  it("map each block's first element to where the block starts in the full text", () => {
    const front = "---\ntitle: t\n---\n";
    const body = "# One\n\nPara *x*\nline two\n\n- a\n- b\n\n```\ncode\n```\n\n[d]: https://x\n";
    const text = front + body;
    const { article } = rendered(text);
    const positions = sourcePositions(article);
    const byTag = new Map(positions.map(([offset, element]) => [element.tagName, offset]));
    expect([...byTag.keys()]).toEqual(["H1", "P", "UL", "PRE"]);
    expect(text.slice(byTag.get("H1"))).toMatch(/^# One/);
    expect(text.slice(byTag.get("P"))).toMatch(/^Para/);
    expect(text.slice(byTag.get("UL"))).toMatch(/^- a/);
    expect(text.slice(byTag.get("PRE"))).toMatch(/^```\ncode/);
    for (const [, element] of positions) expect(element.parentNode).toBe(article);
    expect(article.querySelector(".source-position")).toBe(null);
  });

  it("count CR LF line breaks in the original text", () => {
    const text = "# One\r\n\r\nPara\r\nmore\r\n\r\n## Two\r\n";
    const { article } = rendered(text);
    const offsets = sourcePositions(article).map(([offset, element]) => [element.tagName, offset]);
    expect(offsets.find(([tag]) => tag === "H2")[1]).toBe(text.indexOf("## Two"));
    expect(offsets.find(([tag]) => tag === "P")[1]).toBe(text.indexOf("Para"));
  });

  it("skip the footnote list, whose text is no source, in a long document with its title's word", { timeout: 60_000 }, async () => {
    const filler = Array.from({ length: 2000 }, (_, i) => `Paragraph ${i} before the word.`).join("\n\n");
    const text = `# Start\n\n${filler}\n\n## 脚注 in a heading\n\nAfter.`;
    const article = document.createElement("article");
    document.body.append(article);
    await render(text, article, "").done;
    const positions = sourcePositions(article);
    expect(positions.length).toBe(2003);
    for (const [offset, element] of positions) {
      const shown = element.textContent.replace(/\s+/g, " ").trim();
      expect(text.slice(offset).replace(/^[#\s]+/, "").startsWith(shown.slice(0, 12))).toBe(true);
    }
  });

  it("are empty for an article never rendered and replaced by each render", () => {
    const article = document.createElement("article");
    expect(sourcePositions(article)).toEqual([]);
    render("a\n\nb", article, "");
    const first = sourcePositions(article);
    render("c", article, "");
    expect(sourcePositions(article)).not.toBe(first);
    expect(first.every(([, element]) => !article.contains(element))).toBe(true);
  });
});

describe("performance measures", () => {
  it("leaves only the latest render's measures and no marks", () => {
    const article = document.createElement("article");
    render("# a", article, "");
    render("# b", article, "");
    const names = ["nolu-lex", "nolu-html", "nolu-sanitize", "nolu-render-dom", "nolu-markdown"];
    for (const name of names) expect(performance.getEntriesByName(name, "measure").length).toBe(1);
    expect(performance.getEntriesByType("mark").filter((m) => m.name.startsWith("nolu-"))).toEqual([]);
  });
});
