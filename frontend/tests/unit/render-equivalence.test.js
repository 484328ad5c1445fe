// Block-by-block rendering must never show: with the markers taken out, the
// result equals parsing the whole body at once with the same dialect.
import { describe, expect, it } from "vitest";
import { createMarkdown, lexBody } from "../../src/markdown/dialect.js";
import { repairRawHtml } from "../../src/markdown/repair.js";
import { renderBlocks } from "../../src/markdown/blocks.js";
import { sanitize } from "../../src/markdown/sanitize.js";
import { reworkFragment } from "../../src/markdown/rework.js";
import { render, configureRender } from "../../src/markdown/render.js";

const md = createMarkdown();

const documents = {
  "reference links": [
    "Use [the guide][Guide], [guide][] and [Guide] before they are defined.",
    "",
    "- a list item with [a ref][inner]",
    "",
    "> quoted [ref][quoted]",
    ">",
    "> [quoted]: https://example.com/q 'Quote title'",
    "",
    "[guide]: https://example.com/guide",
    "[GUIDE]: https://example.com/ignored-duplicate",
    "[inner]: <https://example.com/with space> \"Title\"",
    "",
    "Paragraph then a definition",
    "[late]: https://example.com/late",
    "",
    "[late] and ![img][guide] and [missing][nothing].",
    "",
    "    [indented]: not-a-definition",
  ].join("\n"),
  lists: [
    "- tight one",
    "- tight two",
    "  - nested",
    "    1. deep",
    "",
    "- loose after a blank line",
    "",
    "",
    "3. starts at three",
    "4. next",
    "",
    "   continued paragraph in item",
    "",
    "* [ ] task",
    "* [x] done",
    "+ other marker starts a list",
    "- item with code",
    "",
    "      indented code in item",
    "",
    "1) paren list",
    "10) wide",
    "",
    "- a",
    "b lazy continuation",
    "- ```",
    "  fenced in item",
    "  ```",
  ].join("\n"),
  "HTML blocks": [
    "<div class=\"note\">",
    "*not emphasis inside the block*",
    "</div>",
    "",
    "<div>",
    "",
    "**Markdown between** raw tags",
    "",
    "</div>",
    "",
    "<!-- a comment",
    "over lines -->",
    "",
    "<table>",
    "<tr><td>",
    "",
    "cell *content*",
    "",
    "</td></tr>",
    "</table>",
    "",
    "<section>",
    "unclosed section swallowing the rest",
    "",
    "# heading after",
    "",
    "inline <span title=\"t\">span</span> and <b>bold</b>",
    "<pre>",
    "pre block",
    "",
    "with blank line</pre>",
    "",
    "<p>paragraph left open",
    "",
    "next paragraph",
  ].join("\n"),
  footnotes: [
    "Refs before defs[^a], repeated[^a], labelled[^long label].",
    "",
    "[^a]: First note with *emphasis*.",
    "",
    "[^long label]: A note",
    "    with a continuation line",
    "",
    "    and a second paragraph.",
    "",
    "> Quote with a note[^q]",
    "",
    "[^q]: Quote's note.",
    "",
    "[^unused]: Never referenced.",
    "",
    "Text after the notes[^missing].",
  ].join("\n"),
  "everything else": [
    "Setext",
    "======",
    "",
    "> [!WARNING]",
    "> careful $x^2$",
    "",
    "$$",
    "\\int_0^1 f",
    "$$",
    "",
    "| a | b |",
    "|---|:-:|",
    "| 1 | `|` |",
    "",
    "```js",
    "const x = 1;",
    "```",
    "",
    "***",
    "",
    "~~~",
    "tilde fence without end",
  ].join("\n"),
  "line endings and tabs": "# Title\r\n\r\n-\ta\r\n-\tb\r\n\r\n> q\r\n> r\r\n\r\ntext\r\nmore\r\n",
  "text-only element left open": "text <textarea>\n\n# heading\n\nafter",
};

const stripMarkers = (html, prefix) => html.replaceAll(new RegExp(`<span id="${prefix}-\\d+"></span>`, "g"), "");

describe("per-block HTML equals the whole parse", () => {
  it.each(Object.entries(documents))("%s", (_, body) => {
    const tokens = lexBody(md, body);
    const { html } = renderBlocks(md, tokens, body, 0, "marker");
    expect(stripMarkers(html, "marker")).toBe(md.parse(body));
  });

  it("repaired raw HTML: equals the whole parse of the same tokens", () => {
    const body = "<details><summary>S</summary>\n\nx <String>\n\n<details><summary>E</summary></details>\n\ny";
    const tokens = lexBody(md, body);
    repairRawHtml(md, tokens);
    const { html } = renderBlocks(md, tokens, body, 0, "marker");
    expect(stripMarkers(html, "marker")).toBe(md.parser(tokens, md.defaults));
  });
});

describe("the rendered article equals the whole parse", () => {
  const icon = () => document.createElementNS("http://www.w3.org/2000/svg", "svg");
  configureRender({ icon });

  function wholeArticle(body) {
    const template = document.createElement("template");
    template.innerHTML = sanitize(md.parse(body));
    reworkFragment(template.content, { frontMatter: null, assetBase: "", icon });
    const holder = document.createElement("div");
    holder.append(template.content);
    return holder.innerHTML;
  }

  it.each(Object.entries(documents))("%s", (_, body) => {
    const article = document.createElement("article");
    document.body.append(article);
    render(body, article, "");
    for (const marker of article.querySelectorAll(".source-position")) marker.remove();
    expect(article.innerHTML).toBe(wholeArticle(body));
    expect(article.textContent).not.toContain("nolu-src-");
    article.remove();
  });
});
