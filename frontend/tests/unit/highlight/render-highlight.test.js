import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render } from "../../../src/markdown/render.js";
import { LANGUAGE_ALIASES, LANGUAGE_LOADERS, loaderKey } from "../../../src/highlight/languages.js";
import { highlightBlock, beginHighlighting } from "../../../src/highlight/code.js";
import {
  mathDone,
  setKatexLoader,
  TOO_LONG_TITLE,
  PARSE_ERROR_TITLE,
  LOAD_ERROR_TITLE,
} from "../../../src/highlight/math.js";

const turn = () => new Promise((resolve) => setTimeout(resolve, 0));

function mounted(text) {
  const article = document.createElement("article");
  document.body.append(article);
  let events = 0;
  article.addEventListener("highlighted", () => events++);
  render(text, article, "");
  return { article, events: () => events };
}

afterEach(() => document.body.replaceChildren());

describe("language tables", () => {
  it("has 26 keys over 25 grammar modules", () => {
    const keys = Object.keys(LANGUAGE_LOADERS);
    expect(keys.length).toBe(26);
    const modules = new Set(keys.map((key) => LANGUAGE_LOADERS[key].toString().match(/languages\/(\w+)/)[1]));
    expect(modules.size).toBe(25);
  });

  it("every key loads a grammar", async () => {
    for (const [key, load] of Object.entries(LANGUAGE_LOADERS)) {
      const module = await load();
      expect(typeof module.default, key).toBe("function");
    }
  });

  it("every alias names a key of the loader table", () => {
    for (const [alias, key] of Object.entries(LANGUAGE_ALIASES)) expect(LANGUAGE_LOADERS, alias).toHaveProperty(key);
  });

  it.each([
    ["js", "javascript"],
    ["tsx", "typescript"],
    ["c#", "csharp"],
    ["c++", "cpp"],
    ["ini", "toml"],
    ["python", "python"],
    ["cobol", "cobol"],
    ["", ""],
    ["constructor", "constructor"],
  ])("%j → %j", (language, key) => {
    expect(loaderKey(language)).toBe(key);
  });
});

describe("highlighting", () => {
  it.each([
    ["JS", 'const x = "s"; // c'],
    ["ts", "let x: number = 1;"],
    ["toml", "[a]\nb = 1"],
    ["httprequest", "GET /index.html HTTP/1.1\nHost: example.com"],
    ["c#", "public class A { }"],
  ])("a fence labelled %s is highlighted", async (fence, source) => {
    const { article, events } = mounted(`\`\`\`${fence}\n${source}\n\`\`\``);
    const code = article.querySelector("pre code");
    await expect.poll(() => code.classList.contains("hljs")).toBe(true);
    expect(code.querySelector("span[class^='hljs-']")).not.toBeNull();
    expect(code.textContent).toBe(`${source}\n`);
    expect(events()).toBe(1);
  });

  it("an unknown language and a plain block stay plain", async () => {
    const { article, events } = mounted("```cobol\nMOVE A TO B\n```\n\n```\nplain\n```");
    await turn();
    await turn();
    for (const code of article.querySelectorAll("pre code")) {
      expect(code.classList.contains("hljs")).toBe(false);
      expect(code.children.length).toBe(0);
    }
    expect(events()).toBe(0);
  });

  it("keeps within the block limit and the budget; smaller later blocks may fit", async () => {
    const article = document.createElement("article");
    document.body.append(article);
    beginHighlighting(article);
    const block = (length) => {
      const code = document.createElement("code");
      code.textContent = "+".repeat(length);
      article.append(code);
      return code;
    };
    const sizes = [50_001, 50_000, 50_000, 50_000, 50_000, 50_000, 49_999, 50_000, 2, 1];
    const results = await Promise.all(sizes.map((size) => highlightBlock(block(size), "diff", article)));
    expect(results).toEqual([false, true, true, true, true, true, true, false, false, true]);
  });

  it("a block replaced by a newer render is left alone", async () => {
    const { article, events } = mounted("```js\nlet a = 1;\n```");
    const old = article.querySelector("code");
    render("new text", article, "");
    await turn();
    await turn();
    await turn();
    expect(old.classList.contains("hljs")).toBe(false);
    expect(events()).toBe(0);
  });
});

describe("math", () => {
  beforeEach(() => setKatexLoader(() => import("../../../src/highlight/katex-loader.js").then((m) => m.default)));

  it("typesets inline and display formulas and announces it once", async () => {
    const { article, events } = mounted("Inline $a^2$ here.\n\n$$\n\\sum_i x_i\n$$");
    await mathDone(article);
    const [inline, display] = article.querySelectorAll("span.katex, .katex-display");
    expect(inline).toBeDefined();
    expect(display).toBeDefined();
    expect(article.querySelectorAll(".math-source").length).toBe(0);
    expect(article.querySelector(".math-display .katex-display")).not.toBeNull();
    expect(events()).toBe(1);
  });

  it("definitions never carry to the next formula", async () => {
    const { article } = mounted("$\\def\\x{1}\\x$ and $\\x$");
    await mathDone(article);
    const [first, second] = article.querySelectorAll("p > span");
    expect(first.classList.contains("math-error")).toBe(false);
    expect(second.classList.contains("math-error")).toBe(true);
    expect(second.title).toBe(PARSE_ERROR_TITLE);
    expect(second.textContent).toBe("\\x");
  });

  it.each([
    ["links", "$\\href{javascript:alert(1)}{x}$"],
    ["URLs", "$\\url{https://example.com}$"],
    ["data attributes", "$\\htmlData{foo=bar}{x}$"],
    ["classes", "$\\htmlClass{evil}{x}$"],
    ["ids", "$\\htmlId{top}{x}$"],
    ["styles", "$\\htmlStyle{color:red}{x}$"],
    ["images", "$\\includegraphics{https://example.com/a.png}$"],
  ])("untrusted %s make no elements", async (_, text) => {
    const { article } = mounted(text);
    await mathDone(article);
    expect(article.querySelector("a, img, [data-foo], .evil, #top, [style*='red']")).toBeNull();
  });

  it.each([
    ["a formula over 10,000 characters", `$${"x".repeat(10_001)}$`],
    ["an unparsable formula", "$\\frac{1$"],
  ])("%s keeps its source", async (_, text) => {
    const { article } = mounted(text);
    await mathDone(article);
    const element = article.querySelector("p > span");
    expect(element.classList.contains("math-error")).toBe(true);
    expect(element.textContent).toBe(text.slice(1, -1));
  });

  it("formulas after the 500th keep their source", { timeout: 60_000 }, async () => {
    const text = Array.from({ length: 502 }, (_, i) => `$x_{${i}}$`).join(" ");
    const { article } = mounted(text);
    await mathDone(article);
    const elements = article.querySelectorAll("p > span");
    expect(elements[499].classList.contains("math-error")).toBe(false);
    expect(elements[500].title).toBe(TOO_LONG_TITLE);
    expect(elements[501].title).toBe(TOO_LONG_TITLE);
  });

  it("yields after twelve formulas and leaves the elements that left the article alone", async () => {
    const katex = (await import("../../../src/highlight/katex-loader.js")).default;
    setKatexLoader(() => Promise.resolve(katex));
    const { article, events } = mounted(Array.from({ length: 30 }, (_, i) => `$y_${i}$`).join(" "));
    for (let i = 0; i < 20; i++) await Promise.resolve();
    const elements = [...article.querySelectorAll("p > span")];
    article.replaceChildren();
    await mathDone(article);
    expect(elements.filter((e) => e.querySelector(".katex")).length).toBe(12);
    // The twelve it typeset changed the article.
    expect(events()).toBe(1);
  });

  it("keeps every source when KaTeX cannot load", async () => {
    setKatexLoader(() => Promise.reject(new Error("offline")));
    const { article, events } = mounted("$a$ $b$");
    await mathDone(article);
    for (const element of article.querySelectorAll("p > span")) {
      expect(element.title).toBe(LOAD_ERROR_TITLE);
      expect(element.classList.contains("math-source")).toBe(true);
    }
    expect(events()).toBe(0);
  });

  it("mathDone is resolved for an article without formulas", async () => {
    const { article } = mounted("no math");
    await expect(mathDone(article)).resolves.toBeUndefined();
  });
});
