// The source editor's highlighting, line by line: the front matter and the
// fenced code blocks found in the text, and what each Markdown line's spans
// are called.
import { Text } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { findRegions, inlineSpans, lineSpans } from "../../../src/document/source-highlight.js";

const doc = (text) => Text.of(text.split("\n"));
// The spans as [the text they cover, their classes].
const named = (text, spans) => spans.map(([from, to, classes]) => [text.slice(from, to), classes]);

describe("regions that are not Markdown", () => {
  it.each([
    ["no fences", "# a\n\ntext\n", []],
    ["a fence with its language", "a\n```js\nx\n```\nb", [{ from: 2, to: 5, kind: "code", language: "js" }]],
    ["a tilde fence closed only by tildes", "~~~\n```\n~~~\n", [{ from: 1, to: 4, kind: "code", language: "" }]],
    ["a longer closing fence", "````py\nx\n`````\n", [{ from: 1, to: 4, kind: "code", language: "py" }]],
    ["a shorter fence inside stays code", "````\n```\n````\n", [{ from: 1, to: 4, kind: "code", language: "" }]],
    ["an unclosed fence runs to the end", "a\n```\nb\nc", [{ from: 2, to: 5, kind: "code", language: "" }]],
    ["a code span is no fence", "```inline``` text\n", []],
    ["front matter", "---\ntitle: x\n---\n# a", [{ from: 1, to: 4, kind: "front-matter", language: "yaml" }]],
    ["a rule at the top without an end is no front matter", "---\ntext\n", []],
    [
      "front matter then code",
      "---\na: 1\n...\n```c\nint x;\n```",
      [
        { from: 1, to: 4, kind: "front-matter", language: "yaml" },
        { from: 4, to: 7, kind: "code", language: "c" },
      ],
    ],
  ])("%s", (_, text, regions) => {
    expect(findRegions(doc(text))).toEqual(regions);
  });
});

describe("a line's spans", () => {
  it.each([
    ["an ATX heading", "## 认识 Nolu", null, [["##", "tok-heading tok-mark"], [" 认识 Nolu", "tok-heading"]]],
    ["a setext underline", "===", "标题", [["===", "tok-heading tok-mark"]]],
    ["a rule", "***", null, [["***", "tok-mark"]]],
    ["dashes under a paragraph underline it", "---", "段落", [["---", "tok-heading tok-mark"]]],
    ["a quote", "> 安静", null, [["> ", "tok-quote tok-mark"], ["安静", "tok-quote"]]],
    ["a task item", "- [x] 完成", null, [["-", "tok-mark"], ["[x]", "tok-mark"]]],
    ["an ordered item", "12. 项", null, [["12.", "tok-mark"]]],
  ])("%s", (_, text, above, expected) => {
    expect(named(text, lineSpans(text, above))).toEqual(expected);
  });
});

describe("inline spans", () => {
  it.each([
    ["strong, emphasis and strikethrough", "**粗**、*斜*、~~删~~", [
      ["**", "tok-mark"], ["粗", "tok-strong"], ["**", "tok-mark"],
      ["*", "tok-mark"], ["斜", "tok-emphasis"], ["*", "tok-mark"],
      ["~~", "tok-mark"], ["删", "tok-strikethrough"], ["~~", "tok-mark"],
    ]],
    ["nothing inside a code span", "`*not* **this**` and", [["`*not* **this**`", "tok-monospace"]]],
    ["a link", "[文字](https://x.org/a)", [
      ["[", "tok-mark"], ["文字", "tok-link"], ["](", "tok-mark"], ["https://x.org/a", "tok-url"], [")", "tok-mark"],
    ]],
    ["a bare address", "see https://x.org/a now", [["https://x.org/a", "tok-url"]]],
    ["an HTML tag", "a <br/> b", [["<br/>", "tok-meta"]]],
    ["snake_case is no emphasis", "snake_case_name", []],
  ])("%s", (_, text, expected) => {
    expect(named(text, inlineSpans(text))).toEqual(expected);
  });
});
