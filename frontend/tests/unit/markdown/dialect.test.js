import { describe, expect, it } from "vitest";
import { Marked } from "marked";
import markedFootnote from "marked-footnote";
import { createMarkdown, lexBody, FOOTNOTE_OPTIONS, FOOTNOTE_PREFIX } from "../../../src/markdown/dialect.js";
import { HTML_DEPTH, repairRawHtml } from "../../../src/markdown/repair.js";

const md = createMarkdown();

function toHtml(text) {
  const tokens = lexBody(md, text);
  const unclosed = repairRawHtml(md, tokens);
  return { html: md.parser(tokens, md.defaults), unclosed };
}
const html = (text) => toHtml(text).html;

describe("alerts", () => {
  it.each([
    ["NOTE", "说明"],
    ["TIP", "提示"],
    ["IMPORTANT", "重要"],
    ["WARNING", "警告"],
    ["CAUTION", "注意"],
  ])("%s becomes an aside titled %s", (type, label) => {
    expect(html(`> [!${type}]\n> Body *text*`)).toBe(
      `<aside class="markdown-alert alert-${type.toLowerCase()}"><p class="alert-title">${label}</p><p>Body <em>text</em></p>\n</aside>\n`,
    );
  });

  it.each([
    ["marker alone in its paragraph", "> [!TIP]\n>\n> Next paragraph", '<p class="alert-title">提示</p><p>Next paragraph</p>'],
    ["spaces after the marker", "> [!TIP]  \t\n> text", '<p class="alert-title">提示</p><p>text</p>'],
    ["marker only", "> [!WARNING]", '<aside class="markdown-alert alert-warning"><p class="alert-title">警告</p></aside>'],
    ["more blocks follow", "> [!NOTE]\n> a\n>\n> - b", "<p>a</p>\n<ul>\n<li>b</li>\n</ul>\n</aside>"],
  ])("%s", (_, text, expected) => {
    expect(html(text)).toContain(expected);
  });

  it.each([
    ["lower case", "> [!note]\n> text"],
    ["text after the marker", "> [!NOTE] text"],
    ["unknown type", "> [!DANGER]\n> text"],
    ["marker not first", "> text\n> [!NOTE]"],
    ["first block not a paragraph", "> # [!NOTE]\n> text"],
    ["marker not plain text", "> `[!NOTE]`\n> text"],
  ])("%s stays a quote", (_, text) => {
    const out = html(text);
    expect(out).toMatch(/^<blockquote>/);
    expect(out).not.toContain("markdown-alert");
  });

  it("renders the same twice from one token list", () => {
    const tokens = lexBody(md, "> [!NOTE]\n> once");
    expect(md.parser(tokens, md.defaults)).toBe(md.parser(tokens, md.defaults));
  });
});

describe("math", () => {
  it.each([
    ["simple", "$x$", ["x"]],
    ["two formulas", "$a$ and $b$", ["a", "b"]],
    ["escaped dollar inside", "$a\\$b$", ["a\\$b"]],
    ["entities escaped", '$a<b & c>"d"$', ["a&lt;b &amp; c&gt;&quot;d&quot;"]],
    ["prices", "costs $5 and $6", []],
    ["space after the opener", "$ x$", []],
    ["space before the closer", "$x $", []],
    ["digit after the closer", "$x$5", []],
    ["double dollars inline: the inner pair", "$$x$$", ["x"]],
    ["no line breaks inside", "$a\nb$", []],
    ["escaped opener", "\\$x$", []],
    ["inside code", "`$x$`", []],
    ["shortest match", "$a$b$", ["a"]],
    ["single character", "$x$.", ["x"]],
  ])("inline: %s", (_, text, formulas) => {
    const found = [...html(text).matchAll(/<span class="math-source">(.*?)<\/span>/g)].map((m) => m[1]);
    expect(found).toEqual(formulas);
  });

  it.each([
    ["block", "$$\nx^2\n$$", "x^2"],
    ["spaces after the fences", "$$  \na\\\\b\n$$ \t\nafter", "a\\\\b"],
    ["several lines", "$$\na\n\nb\n$$", "a\n\nb"],
    ["after a paragraph line", "text\n$$\nx\n$$", "x"],
    ["inside a list item", "- item\n\n  $$\n  x\n  $$", "x"],
  ])("block: %s", (_, text, tex) => {
    expect(html(text)).toContain(`<div class="math-source math-display">${tex}</div>\n`);
  });

  it.each([
    ["no line break after the opener", "$$ x\n$$"],
    ["empty", "$$\n$$"],
    ["text after the closer", "$$\nx\n$$ y"],
    ["unclosed", "$$\nx"],
    ["opener not at a line start", "a$$\nx\n$$"],
  ])("block: %s is not math", (_, text) => {
    expect(html(text)).not.toContain("math-display");
  });
});

describe("folding-block repair and type tags", () => {
  it.each([
    ["empty folding block", "<details><summary>Notes</summary></details>", '<p class="section-label">Notes</p>', 0],
    ["empty with attributes and spaces", '<details open>\n  <summary class="x">Notes</summary>\n</details>', '<p class="section-label">Notes</p>', 0],
    ["unclosed", "<details><summary>More</summary>\n\ncontent", '<p class="section-label">More</p>', 1],
    ["closed elsewhere", "<details>\n<summary>S</summary>\n\ntext\n\n</details>", "<details>\n<summary>S</summary>", 0],
    ["closed inline in a later block", "<details>\n\ntext </details>", "<details>", 0],
    ["two unclosed", "<details>\n\n<details><summary>B</summary>\n\nx", '<p class="section-label">B</p>', 2],
    ["nested, inner closed", "<details><summary>A</summary>\n\n<details>\n\nx\n\n</details>", '<p class="section-label">A</p>', 1],
    ["stray closing tag", "</details>\n\ntext", "</details>", 0],
    ["similar tag name", "<detailsx>\n\ntext", "<detailsx>", 0],
  ])("%s", (_, text, expected, unclosed) => {
    const result = toHtml(text);
    expect(result.html).toContain(expected);
    expect(result.unclosed).toBe(unclosed);
  });

  it("an unclosed block loses its opening tag", () => {
    const out = html("<details><summary>More</summary>\n\ncontent");
    expect(out).not.toMatch(/<details/);
    expect(out).toContain("<p>content</p>");
  });

  it.each([
    ["inline", "returns <String> or <int>", "returns &lt;String&gt; or &lt;int&gt;"],
    ["any case", "a <BOOLEAN> b <Double> c", "a &lt;BOOLEAN&gt; b &lt;Double&gt; c"],
    ["closing and self-closing", "a </string> b <object/>", "a &lt;/string&gt; b &lt;object/&gt;"],
    ["block on its own line", "<Integer>\n", "&lt;Integer&gt;"],
    ["every listed name", "<long> <number> <float> <bool>", "&lt;long&gt; &lt;number&gt; &lt;float&gt; &lt;bool&gt;"],
    ["in a table cell", "| a |\n|---|\n| <String> |", "<td>&lt;String&gt;</td>"],
    ["in a footnote", "x[^1]\n\n[^1]: an <int> value", "an &lt;int&gt; value"],
    ["in a nested list", "- a\n  - b <bool>", "b &lt;bool&gt;"],
    ["in a quote", "> q <long>", "q &lt;long&gt;"],
    ["in a heading", "## Returns <Object>", "Returns &lt;Object&gt;"],
  ])("type tag %s shows as text", (_, text, expected) => {
    expect(html(text)).toContain(expected);
  });

  it.each([
    ["other tags", "a <span>b</span>", "<span>b</span>"],
    ["a type name inside a longer tag", "<stringy>", "<stringy>"],
  ])("%s stay HTML", (_, text, expected) => {
    expect(html(text)).toContain(expected);
  });
});

describe("deep raw HTML", () => {
  const depthOf = (out) => {
    let depth = 0;
    let deepest = 0;
    for (const [, close] of out.matchAll(/<(\/?)(?:div|span|section)\b[^>]*>/g)) {
      depth += close ? -1 : 1;
      deepest = Math.max(deepest, depth);
    }
    return { depth, deepest };
  };
  const nested = (n, open, close, inner = "deep") => open.repeat(n) + inner + close.repeat(n);

  it.each([
    ["in one block", nested(5000, "<div>", "</div>")],
    ["with attributes", nested(3000, '<div class="x">', "</div>")],
    ["one tag per block", nested(2000, "<div>\n\n", "</div>\n\n")],
    ["inline in a paragraph", `text ${nested(2000, "<span>", "</span>")} end`],
    ["mixed elements", nested(1500, "<section><div>", "</div></section>")],
  ])("%s keeps its content and loses only the tags past the limit", (_, text) => {
    const out = html(text);
    expect(out).toContain("deep");
    const { depth, deepest } = depthOf(out);
    expect(deepest).toBe(HTML_DEPTH);
    expect(depth).toBe(0);
  });

  it("leaves ordinary nesting, void elements and self-closing tags alone", () => {
    const text = `${nested(HTML_DEPTH, "<div>", "</div>", "<br><img src=x><hr/>x")}`;
    expect(html(text)).toBe(`${text}`);
  });
});

describe("footnotes", () => {
  it("renders the section last under the configured heading", () => {
    const out = html("See[^n] and[^m].\n\n[^n]: First.\n[^m]: Second.\n\n# After");
    expect(out.indexOf("<h1>After</h1>")).toBeLessThan(out.indexOf('<section class="footnotes"'));
    expect(out).toContain(`<h2 id="${FOOTNOTE_PREFIX}label" class="footnotes-title">脚注</h2>`);
    expect(out).toContain('aria-label="返回引用 n">↩</a>');
    expect(out).toContain(`href="#${FOOTNOTE_PREFIX}n"`);
    expect(out).toMatch(new RegExp(`href="#${FOOTNOTE_PREFIX}n"[^>]*>1</a>`));
    expect(out).toMatch(new RegExp(`href="#${FOOTNOTE_PREFIX}m"[^>]*>2</a>`));
  });

  it("keeps no state from one text to the next", () => {
    const first = html("a[^1]\n\n[^1]: x");
    html("plain");
    expect(html("a[^1]\n\n[^1]: x")).toBe(first);
  });
});

// The pre-checks only skip rules that cannot match: the output equals that of
// the same dialect without them.
describe("guarded block rules", () => {
  const plain = new Marked({ gfm: true });
  plain.use(markedFootnote({ ...FOOTNOTE_OPTIONS }));
  const unguarded = (text) => {
    const tokens = plain.lexer(text, plain.defaults);
    plain.walkTokens(tokens, plain.defaults.walkTokens);
    return plain.parser(tokens, plain.defaults);
  };
  const guarded = (text) => {
    const tokens = md.lexer(text, md.defaults);
    md.walkTokens(tokens, md.defaults.walkTokens);
    return md.parser(tokens, md.defaults);
  };

  it.each([
    ["setext headings", "Title\n=====\n\nSub\n---\ntext\n  ===\n\nmulti\nline\n---  \n"],
    ["setext after a blank line is a break", "para\n\n---\n"],
    ["setext across a blank line", "a\n\n===\n"],
    ["tables", "a | b\n--|--\n1 | 2\n\n|x|y|\n|:-|-:|\n|1|2|\n\n   a|b\n   :-|-\n"],
    ["indented delimiter row", "a | b\n    --|--\n"],
    ["table without body", "a|b\n-|-"],
    ["breaks", "---\n***\n___\n - - -\n   * * *\n    ---\n"],
    ["quotes", "> a\n   > b\n    > code\n>\n"],
    ["html blocks", "<div>\nx\n</div>\n\n   <!-- c -->\n\n    <p>code</p>\n\n<span>inline</span>\n"],
    ["lists next to rules", "- a\n- b\n---\n* c\n\n1. x\n2) y\n"],
    ["tabs", "\t>quote\n-\t-\t-\n"],
  ])("%s", (_, text) => {
    expect(guarded(text)).toBe(unguarded(text));
  });

  it("a generated document", () => {
    const parts = [];
    const pieces = ["# H", "Setext\n===", "para *em* [l](u)", "> q\n> q2", "- a\n- b", "a|b\n-|-\n1|2", "---", "<div>x</div>", "```\ncode\n```", "text\n---"];
    let seed = 7;
    for (let i = 0; i < 400; i++) {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      parts.push(pieces[seed % pieces.length]);
      parts.push(seed % 3 === 0 ? "\n" : "\n\n");
    }
    const text = parts.join("");
    expect(guarded(text)).toBe(unguarded(text));
  });
});
