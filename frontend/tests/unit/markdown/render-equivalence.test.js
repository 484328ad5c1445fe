// However a document is rendered (at once, progressively from its first
// screen, as a new version of the shown document, or edit by edit) the
// finished article must be the DOM of the plain whole-document algorithm.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FOOTNOTE_PREFIX, createMarkdown, lexBody } from "../../../src/markdown/dialect.js";
import { PieceLexer, lexInPieces, normalizeNewlines } from "../../../src/markdown/lexing.js";
import { repairRawHtml } from "../../../src/markdown/repair.js";
import { blockRenderer, tokenOffsets } from "../../../src/markdown/blocks.js";
import { tokenSource } from "../../../src/markdown/batches.js";
import { render, configureRender, lastRender, sourcePositions } from "../../../src/markdown/render.js";
import { AT_ONCE } from "../../../src/markdown/render-job.js";
import { serve as serveRenderWorker } from "../../../src/markdown/render-worker.js";
import { setKatexLoader } from "../../../src/highlight/math.js";
import { setMermaidLoader } from "../../../src/highlight/diagrams.js";
import { referenceHtml, testIcon } from "./reference-render.js";
import { loadYaml, splitFrontMatter } from "../../../src/markdown/frontmatter.js";
import { random, randomEdit, randomMarkdown } from "./random-markdown.js";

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
    '<div class="note">',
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
    'inline <span title="t">span</span> and <b>bold</b>',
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
    "```lang-x",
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
  "formatting left open across blocks": "a <b>bold\n\nnext paragraph\n\n- list",
  "the word of the footnote title": "脚注 in the first line.\n\n# Heading\n\nmore 脚注 text\n\nend",
  "a wbr of the author's": "a <wbr> b\n\n<wbr>\n\nc",
  // Markdown alone, no raw HTML: what the renderer writes into attributes.
  "addresses and titles written in Markdown": [
    "[js](javascript:alert(1)) [JS](JAVASCRIPT:alert(1)) [vb](vbscript:x) [data](data:text/html,<b>x</b>)",
    "[file](file:///etc/passwd) [rel](notes/other.md#part) [mail](mailto:a@b.c) [tel](tel:123) [odd](foo:bar)",
    "[t](https://x \"a </title><img src=x onerror=alert(1)> b\") ![i](x.png \"--> ]]> <!--\")",
    "![alt </textarea> text](data:image/png;base64,AAAA) ![svg](data:image/svg+xml;base64,AAAA)",
    "<https://example.com/auto> <mail@example.com> www.example.com/plain",
    "[ref][r] ![img][r]",
    "",
    "[r]: javascript:alert(2) 'Title \"quoted\"'",
    "",
    "```a\"b onmouseover=x",
    "code",
    "```",
    "",
    "1. [ ] task",
    "2. [x] done",
    "",
    "| a | b |",
    "|:-|-:|",
    "| `<b>` | x |",
    "",
    "Note[^a b]",
    "",
    "[^a b]: note",
  ].join("\n"),
};

const tokensOf = (tokens) => JSON.stringify([tokens, tokens.links]);

// Formulas and diagrams would change the article while it is compared.
beforeAll(() => {
  configureRender({ icon: testIcon });
  setKatexLoader(() => new Promise(() => {}));
  setMermaidLoader(() => new Promise(() => {}));
});
afterAll(() => {
  setKatexLoader(() => import("../../../src/highlight/katex-loader.js").then((m) => m.default));
  setMermaidLoader(() => import("mermaid").then((m) => m.default));
});

// The first difference, readably.
function same(actual, expected, what = "") {
  if (actual === expected) return;
  let at = 0;
  while (actual[at] === expected[at]) at++;
  const around = (text) => text.slice(Math.max(0, at - 150), at + 150);
  expect(`${what}…${around(actual)}…`).toBe(`${what}…${around(expected)}…`);
}

function mounted() {
  const article = document.createElement("article");
  document.body.append(article);
  return article;
}

// A finished render, its front-matter panel completed.
async function finished(handle) {
  await handle.done;
  await loadYaml();
  await new Promise((resolve) => setTimeout(resolve, 0));
  return handle.result;
}

describe("lexing in pieces", () => {
  const texts = [...Object.values(documents), ...[1, 2, 3, 4, 5, 6].map((seed) => randomMarkdown(seed, 80))];
  it.each([16, 200, 1000, 8192])("gives the tokens of one lex, pieces of %i characters", (size) => {
    for (const text of texts) {
      const body = text.replace(/\r\n?/g, "\n");
      const whole = lexBody(createMarkdown(), body);
      const lexer = new PieceLexer(createMarkdown(), body);
      lexer.piece = size;
      while (lexer.nextBlocks());
      lexer.nextInline(Infinity);
      expect(tokensOf(lexer.finish())).toBe(tokensOf(whole));
    }
  });
});

describe("per-block HTML", () => {
  it.each(Object.entries(documents))("%s: joined, equals the whole parse", (_, text) => {
    const md = createMarkdown();
    const tokens = lexBody(md, text.replace(/\r\n?/g, "\n"));
    repairRawHtml(md, tokens);
    const html = blockRenderer(md, tokens.links);
    expect(tokens.map(html).join("")).toBe(md.parser(tokens, md.defaults));
  });
});

describe("the finished article equals the whole-document algorithm", () => {
  it.each(Object.entries(documents))("%s", async (_, text) => {
    const article = mounted();
    await finished(render(text, article, ""));
    same(article.innerHTML, referenceHtml(text));
    expect(article.textContent).not.toContain("nolu-src-");
  });

  it.each([11, 12, 13])("random document %i, rendered at once", async (seed) => {
    const text = randomMarkdown(seed, 40);
    const article = mounted();
    await finished(render(text, article, ""));
    same(article.innerHTML, referenceHtml(text));
  });

  it.each([
    [21, 0],
    [22, 0.5],
    [23, 0.9],
    [24, 0.95],
  ])("random long document %i (plain share %f), first screen first", { timeout: 30_000 }, async (seed, plain) => {
    const text = randomMarkdown(seed, plain > 0.8 ? 1500 : 500, { plain });
    expect(text.length).toBeGreaterThan(AT_ONCE);
    const article = mounted();
    let firstScreen = "";
    let headingsSoFar = null;
    const handle = render(text, article, "", {
      firstScreen: (job) => {
        firstScreen = article.innerHTML;
        headingsSoFar = job.headingsSoFar();
      },
    });
    expect(handle.result).toBe(null);
    expect(firstScreen.length).toBeGreaterThan(0);
    // The outline of the first screen: the headings it shows, by their ids.
    const shownHeadings = [...article.querySelectorAll("h1, h2, h3, h4, h5, h6")].map((h) => h.id);
    expect(shownHeadings.length).toBeGreaterThan(0);
    expect(headingsSoFar.map((h) => h.id)).toEqual(shownHeadings);
    await finished(handle);
    expect(article.querySelector(".render-pending")).toBe(null);
    same(article.innerHTML, referenceHtml(text));
    expect(lastRender(article).stats.slices).toBeGreaterThan(1);
    // Batches without raw HTML take the direct way through the sanitiser.
    const { direct } = lastRender(article).builder;
    if (plain > 0.8) expect(direct).toBeGreaterThan(0);
  });

  it("a long document whose start changes meaning later: a definition at the end", { timeout: 30_000 }, async () => {
    const text = `[late] link and a note[^x].\n\n${randomMarkdown(31, 500)}\n\n[late]: https://example.com/late\n\n[^x]: The note.`;
    const article = mounted();
    await finished(render(text, article, ""));
    same(article.innerHTML, referenceHtml(text));
    expect(article.querySelector('a[href="https://example.com/late"]')).not.toBe(null);
  });

  it("a second document replacing the first mid-render leaves nothing of the first", { timeout: 30_000 }, async () => {
    const first = `# First\n\n${randomMarkdown(41, 600)}`;
    const second = `# Second\n\n${randomMarkdown(42, 500)}`;
    const article = mounted();
    const old = render(first, article, "");
    const handle = render(second, article, "");
    expect(await old.done).toBe(null);
    await finished(handle);
    same(article.innerHTML, referenceHtml(second));
    expect(article.querySelector(".render-pending")).toBe(null);
  });

  it("a new version of the shown document keeps the DOM of unchanged blocks", { timeout: 30_000 }, async () => {
    const base = randomMarkdown(51, 300);
    const article = mounted();
    await finished(render(`# Kept heading\n\nKept paragraph.\n\n${base}`, article, ""));
    const keptParagraph = [...article.querySelectorAll("p")].find((p) => p.textContent === "Kept paragraph.");
    const next = `# Kept heading\n\nKept paragraph.\n\n[late]: https://example.com/\n\n${base}\n\nAdded at the end.`;
    await finished(render(next, article, "", { sameDocument: true }));
    expect(lastRender(article).kind).toBe("update");
    same(article.innerHTML, referenceHtml(next));
    expect(article.contains(keptParagraph)).toBe(true);
  });
  it("a new version that keeps few blocks: the article is filled again, kept blocks stay the same nodes", { timeout: 30_000 }, async () => {
    const article = mounted();
    await finished(render(`# Kept heading\n\n${randomMarkdown(52, 300)}`, article, ""));
    const kept = article.querySelector("h1");
    const next = `---\ntitle: new\n---\n# Kept heading\n\n${randomMarkdown(53, 200)}`;
    await finished(render(next, article, "", { sameDocument: true }));
    expect(lastRender(article).kind).toBe("update");
    same(article.innerHTML, referenceHtml(next));
    expect(article.contains(kept)).toBe(true);
  });
});

// What the render worker answers, from its own code through a stand-in
// scope: its records, one after another, and its last message.
let request = 0;
function workerAnswer(body) {
  return new Promise((resolve, reject) => {
    let onMessage = null;
    const items = [];
    serveRenderWorker({
      addEventListener: (_type, listener) => (onMessage = listener),
      postMessage: (data) => {
        if (data.error) reject(new Error(data.error));
        else if (data.done) resolve({ items, done: data });
        else items.push(...data.items);
      },
    });
    onMessage({ data: { id: ++request, body, footnotePrefix: FOOTNOTE_PREFIX } });
  });
}

const workerHeadings = async (body) => (await workerAnswer(body)).done.headings;

// The records the page makes itself when it lexes a document.
function pageRecords(body) {
  const md = createMarkdown();
  const tokens = lexInPieces(md, body);
  const unclosed = repairRawHtml(md, tokens);
  const offsets = tokenOffsets(tokens, body);
  const source = tokenSource(md, tokens, offsets, body.length, blockRenderer(md, tokens.links));
  const items = Array.from({ length: source.count }, (_, k) => source.item(k));
  return { items, unclosed, links: { ...tokens.links } };
}

describe("the render worker's records", () => {
  // It sends each block as soon as its own inline content is lexed; what
  // comes later in the text must still reach the blocks before it.
  it.each([
    ...Object.entries(documents),
    ["random", randomMarkdown(91, 300)],
    ["random, mostly plain", randomMarkdown(92, 300, { plain: 0.8 })],
    [
      "footnotes referenced before, after and inside their definitions",
      [
        "Intro[^b] then[^a] and[^b] again.",
        ...Array.from({ length: 150 }, (_, k) => `Para ${k} with[^n${k % 5}] a note.`),
        ...Array.from({ length: 5 }, (_, k) => `[^n${k}]: Note ${k} cites[^a] <em>raw</em>.`),
        "[^a]: A.",
        "[^b]: B[^a].",
        "Last[^a].",
      ].join("\n\n"),
    ],
    ["a folding block opened early and never closed", `<details><summary>s</summary>\n\n${randomMarkdown(93, 200)}`],
    [
      "a folding block closed many blocks later, then one never closed",
      `<details>\n<summary>t</summary>\n\n${randomMarkdown(94, 150)}\n\n</details>\n\n${randomMarkdown(95, 100)}\n\n<details>\n\nopen\n\n${randomMarkdown(96, 50)}`,
    ],
    ["raw HTML nested past the depth kept", `${"<div>".repeat(150)}\n\n${randomMarkdown(97, 80)}\n\n${"</div>".repeat(150)}\n\nafter`],
    ["definitions at the very end", `${randomMarkdown(98, 200)}\n\n[guide]: https://example.com/late\n[^z]: late note`],
    ["no text", ""],
    ["a footnote definition alone", "[^x]: alone"],
  ])("%s: the page's own records, in order", async (_, text) => {
    const body = normalizeNewlines(splitFrontMatter(text).body);
    const { items, done } = await workerAnswer(body);
    const expected = pageRecords(body);
    expect(items.length).toBe(expected.items.length);
    items.forEach((item, k) => expect(item, `record ${k}`).toEqual(expected.items[k]));
    expect(done.unclosed).toBe(expected.unclosed);
    expect(done.links).toEqual(expected.links);
  });
});

describe("the outline before the last blocks", () => {
  it.each([
    ["random", randomMarkdown(81, 400)],
    ["random, mostly plain", randomMarkdown(82, 400, { plain: 0.8 })],
    [
      "headings with markup, entities, repeats and nesting",
      [
        "# A *b* `c<d>` &amp; \"e\" 'f'",
        "## A *b* `c<d>` &amp; \"e\" 'f'",
        "> ### In a quote",
        "- #### In a list",
        "# ",
        "<h2>Raw <em>heading</em></h2>",
        "Setext\n===",
        "# Math $a^2$ and a [link](#x)",
        "Note[^1]",
        "[^1]: The note.",
      ].join("\n\n"),
    ],
    ["the same headings over many batches of records", Array.from({ length: 60 }, (_, k) => `# Same\n\n## Part ${k % 7}\n\nText ${k}.`).join("\n\n")],
  ])("%s: the headings from the blocks' HTML are the finished render's", async (_, text) => {
    const article = mounted();
    const result = await finished(render(text, article, ""));
    expect(result.headings.length).toBeGreaterThan(0);
    expect(await workerHeadings(splitFrontMatter(text).body)).toEqual(result.headings);
  });
});

describe("edit by edit", () => {
  it.each([61, 62, 63, 64, 65, 66])("random edits to random document %i", { timeout: 120_000 }, async (seed) => {
    const r = random(seed);
    let text = randomMarkdown(seed, 50, { plain: 0.6 });
    const article = mounted();
    await finished(render(text, article, ""));
    const kinds = new Set();
    for (let step = 0; step < 40; step++) {
      text = randomEdit(r, text);
      await finished(render(text, article, "", { sameDocument: true }));
      kinds.add(lastRender(article).kind);
      same(article.innerHTML, referenceHtml(text), `step ${step}: `);
    }
    expect(kinds.has("edit")).toBe(true);
  });

  it("typing into a paragraph changes only that paragraph's DOM", async () => {
    const filler = Array.from({ length: 40 }, (_, i) => `Paragraph ${i} with *words*.`).join("\n\n");
    const text = `# Title\n\nFirst paragraph.\n\nSecond paragraph.\n\n${filler}\n\n${randomMarkdown(71, 100)}`;
    const article = mounted();
    await finished(render(text, article, ""));
    const heading = article.querySelector("h1");
    const paragraphs = [...article.querySelectorAll("p")].slice(0, 2);
    const at = text.indexOf("Second paragraph") + 6;
    const edited = `${text.slice(0, at)}x${text.slice(at)}`;
    const handle = render(edited, article, "", { sameDocument: true });
    expect(handle.result).not.toBe(null);
    expect(lastRender(article).kind).toBe("edit");
    same(article.innerHTML, referenceHtml(edited));
    expect(article.querySelector("h1")).toBe(heading);
    expect(article.contains(paragraphs[0])).toBe(true);
    expect(article.contains(paragraphs[1])).toBe(false);
    const offsets = sourcePositions(article).map(([offset]) => offset);
    expect(offsets).toEqual([...offsets].sort((a, b) => a - b));
    const last = sourcePositions(article).at(-1);
    expect(edited.slice(last[0]).length).toBeGreaterThan(0);
  });
});
