import { beforeAll, describe, expect, it } from "vitest";
import { splitFrontMatter, loadYaml, readFrontMatter, FRONT_MATTER_ERROR } from "../../../src/markdown/frontmatter.js";
import { render, frontMatterDone } from "../../../src/markdown/render.js";

describe("front matter match", () => {
  it.each([
    ["plain block", "---\ntitle: A\n---\nbody", "title: A", "body"],
    ["ends with dots", "---\ntitle: A\n...\nbody", "title: A", "body"],
    ["spaces after fences", "---  \ntitle: A\n--- \t\nbody", "title: A", "body"],
    ["CR LF line breaks", "---\r\ntitle: A\r\n---\r\nbody", "title: A", "body"],
    ["byte order mark", "\uFEFF---\ntitle: A\n---\nbody", "title: A", "body"],
    ["block at the end of the text", "---\ntitle: A\n---", "title: A", ""],
    ["shortest content wins", "---\na: 1\n---\nb: 2\n---\n", "a: 1", "b: 2\n---\n"],
    ["non-ASCII key", "---\n标题: 你好\n---\nx", "标题: 你好", "x"],
    ["key line after other lines", "---\n# note\nkey: v\n---\nx", "# note\nkey: v", "x"],
  ])("%s", (_, text, source, body) => {
    const split = splitFrontMatter(text);
    expect(split.source).toBe(source);
    expect(split.body).toBe(body);
    expect(split.offset).toBe(text.length - body.length);
  });

  it.each([
    ["no line looks like a key", "---\njust text\n---\nbody"],
    ["key line starts with a space", "---\n  key: v\n---\nbody"],
    ["key line starts with punctuation", "---\n- key: v\n---\nbody"],
    ["no closing fence", "---\ntitle: A\nbody"],
    ["closing fence followed by text", "---\ntitle: A\n---x\nbody"],
    ["not at the very start", "\n---\ntitle: A\n---\nbody"],
    ["four dashes", "----\ntitle: A\n---\nbody"],
  ])("%s: no front matter", (_, text) => {
    expect(splitFrontMatter(text)).toEqual({ body: text, offset: 0, source: null });
  });
});

describe("front matter record", () => {
  beforeAll(() => loadYaml());

  // Within the library's own default cap, beyond the cap of 20.
  const aliases = (n) => `a: &a [x]\nb: &b [*a, *a, *a, *a]\nc: [${Array(n).fill("*b").join(", ")}]\ntitle: t`;

  it.each([
    ["text title", "title: Hello", "Hello", ""],
    ["title cut at 160 characters", `title: ${"字".repeat(200)}`, "字".repeat(160), ""],
    ["cut counts characters, not code units", `title: ${"😀".repeat(161)}`, "😀".repeat(160), ""],
    ["non-text title", "title: 42", "", ""],
    ["list title", "title: [a, b]", "", ""],
    ["no title", "author: x", "", ""],
    ["title below the top level", "meta:\n  title: inner", "", ""],
    ["duplicate keys", "title: a\ntitle: b", "", FRONT_MATTER_ERROR],
    ["syntax error", "title: [unclosed", "", FRONT_MATTER_ERROR],
    ["two documents", "title: a\n---\nb: 2", "", FRONT_MATTER_ERROR],
    ["alias expansion over the cap", aliases(4), "", FRONT_MATTER_ERROR],
    ["alias expansion within the cap", aliases(3), "t", ""],
  ])("%s", (_, source, title, error) => {
    expect(readFrontMatter(source)).toEqual({ source, title, error });
  });
});

describe("front-matter panel", () => {
  const panelOf = async (text) => {
    const article = document.createElement("article");
    document.body.append(article);
    render(text, article, "");
    await frontMatterDone(article);
    return article;
  };

  it.each([
    ["titled", "---\ntitle: 笔记\n---\n# Body", "文档信息 · 笔记", null],
    ["untitled", "---\nauthor: a\n---\n# Body", "文档信息", null],
    ["invalid", "---\na: 1\na: 2\n---\n# Body", "文档信息", FRONT_MATTER_ERROR],
  ])("%s", async (_, text, summary, error) => {
    const article = await panelOf(text);
    const panel = article.firstElementChild;
    expect(panel.matches("details.front-matter")).toBe(true);
    expect(panel.open).toBe(false);
    expect(panel.querySelector("summary").textContent).toBe(summary);
    expect(panel.querySelector("p.metadata-error")?.textContent ?? null).toBe(error);
    expect(panel.querySelector("pre.metadata-source").textContent).toBe(text.split("\n---\n")[0].slice(4));
    // The body renders whatever the front matter holds.
    expect(article.querySelector("h1").textContent).toBe("Body");
  });

  it("a block without a key line renders as Markdown", async () => {
    const article = await panelOf("---\njust text\n---\nafter");
    expect(article.querySelector(".front-matter")).toBeNull();
    expect(article.querySelectorAll("hr").length).toBe(1);
    expect(article.querySelector("h2").textContent).toBe("just text");
  });

  it("front matter in HTML stays text", async () => {
    const article = await panelOf('---\ntitle: "<img src=x onerror=alert(1)>"\n---\nx');
    expect(article.querySelector(".front-matter img")).toBeNull();
    expect(article.querySelector("summary").textContent).toBe("文档信息 · <img src=x onerror=alert(1)>");
  });
});
