import { describe, expect, it } from "vitest";
import { MATCH_LIMIT, StreamMatcher, findAll, fold, spread, startFrom } from "../../../src/find/matching.js";
import { markPieces, textNodes, undo } from "../../../src/find/marks.js";
import { PreviewSearch } from "../../../src/find/preview-search.js";
import { searchSource } from "../../../src/markdown/render.js";

// The characters at each match, taken from the original text.
const hits = (text, query) => findAll(text, fold(query)).map((at) => text.slice(at, at + query.length));

describe("folding", () => {
  it.each([
    ["ABC Straße", "abc straße"],
    ["İstanbul İx", "istanbul ix"],
    ["ÀÉÎ ΣΑΣ", "àéî σας"],
    ["𐐀 Deseret", "𐐨 deseret"],
    ["静笺 Nolu", "静笺 nolu"],
  ])("keeps every offset of %j", (text, folded) => {
    expect(fold(text)).toBe(folded);
    expect(fold(text).length).toBe(text.length);
  });

  it.each([
    ["İstanbul İx", "x", ["x"]],
    ["İİİİİİ target İ TARGET", "target", ["target", "TARGET"]],
    ["İi Iİ", "i", ["İ", "i", "I", "İ"]],
    ["Ab AB ab", "aB", ["Ab", "AB", "ab"]],
    ["aaaa", "aa", ["aa", "aa"]],
    ["no match here", "xyz", []],
  ])("finds in %j the query %j at the original characters", (text, query, expected) => {
    expect(hits(text, query)).toEqual(expected);
  });

  it("puts a match after several İ on the right offset", () => {
    const text = "İİİ x";
    expect(findAll(text, "x")).toEqual([4]);
  });
});

describe("matching in pieces", () => {
  it("finds what one search over the whole text finds, for every way of cutting it", () => {
    const text = "abcabc xabcx abc ab c abcabcabc";
    const expected = findAll(text, "abc");
    for (let size = 1; size <= 7; size++) {
      const matcher = new StreamMatcher("abc");
      for (let at = 0; at < text.length; at += size) matcher.push(text.slice(at, at + size));
      expect(matcher.matches, `pieces of ${size}`).toEqual(expected);
    }
  });

  it("stops at the limit", () => {
    const text = "word ".repeat(MATCH_LIMIT + 500);
    expect(findAll(text, "word")).toHaveLength(MATCH_LIMIT);
    const matcher = new StreamMatcher("word", 3);
    matcher.push("word word");
    matcher.push(" word word");
    expect(matcher.matches).toEqual([0, 5, 10]);
    expect(matcher.full).toBe(true);
  });

  it("spreads matches over the pieces they overlap", () => {
    // Pieces "a", "b", "c abc": matches of "bc" at 1 and 6.
    const starts = [0, 1, 2];
    const ends = [1, 2, 7];
    const seen = [];
    spread([1, 6], 2, starts, ends, (piece, from, to, match) => seen.push([piece, from, to, match]));
    expect(seen).toEqual([
      [1, 0, 1, 0],
      [2, 0, 1, 0],
      [2, 4, 5, 1],
    ]);
  });
});

const article = (html) => {
  const element = document.createElement("article");
  element.innerHTML = html;
  return element;
};

// Runs a search to its end.
const searched = (element, query, options = {}) =>
  new Promise((resolve) => new PreviewSearch(searchSource(element), fold(query), { ...options, done: resolve }).start());

describe("marks in the article", () => {
  it("reads text outside buttons, language labels and image placeholders", () => {
    const element = article(
      '<p>one <button>copy</button><span class="code-language">js</span>two</p><div class="image-placeholder"><span>alt</span></div><p>three</p>',
    );
    expect(textNodes(element).map((node) => node.data)).toEqual(["one ", "two", "three"]);
  });

  it("wraps pieces of a text node and undoing leaves the same nodes and HTML", () => {
    const element = article("<p>abcabc</p>");
    const node = element.firstChild.firstChild;
    const before = element.innerHTML;
    const marks = [];
    const record = markPieces(node, [[0, 2, 0], [3, 5, 1]], (mark, match) => marks.push([mark.textContent, match]));
    expect(element.innerHTML).toBe('<p><mark class="search-hit">ab</mark>c<mark class="search-hit">ab</mark>c</p>');
    expect(marks.sort()).toEqual([["ab", 0], ["ab", 1]]);
    undo(record);
    expect(element.innerHTML).toBe(before);
    expect(element.firstChild.childNodes).toHaveLength(1);
    expect(element.firstChild.firstChild).toBe(node);
  });

  it("marks a match across element boundaries as one group of marks", async () => {
    const element = article("<p>a<strong>b</strong>c abc</p>");
    const before = element.innerHTML;
    const search = await searched(element, "BC");
    expect(search.groups.map((group) => group.map((mark) => mark.textContent))).toEqual([["b", "c"], ["bc"]]);
    expect(search.groups[0][0].parentElement.tagName).toBe("STRONG");
    search.undo();
    expect(element.innerHTML).toBe(before);
    expect(element.querySelectorAll("p")[0].childNodes).toHaveLength(3);
  });

  // An element with a button or a label in it is read node by node, the
  // others in one call; matches cross from one kind to the other.
  it("finds and marks the same across elements read whole and node by node", async () => {
    const html =
      '<p>ab<em>c</em></p>abc<pre><span class="code-language">abc</span><button>abc</button><code>xab</code></pre><p>c abc</p>';
    const element = article(html);
    const search = await searched(element, "ABC");
    expect(search.groups.map((group) => group.map((mark) => mark.textContent).join("|"))).toEqual(["ab|c", "abc", "ab|c", "abc"]);
    expect(element.querySelector(".code-language").innerHTML).toBe("abc");
    search.undo();
    expect(element.innerHTML).toBe(html);
  });

  it("marks the right characters after letters that grow when lower-cased", async () => {
    const element = article("<p>İstanbul İx</p><p>İİİ<em>İİ</em> X</p>");
    const search = await searched(element, "x");
    expect(search.groups.map((group) => group[0].textContent)).toEqual(["x", "X"]);
    expect([...element.querySelectorAll("mark")].map((mark) => mark.previousSibling?.data)).toEqual(["İstanbul İ", " "]);
  });

  it("gives the same marks when cut into many slices, and stops at the limit", async () => {
    const html = Array.from({ length: 400 }, (_, i) => `<p>w<em>or</em>d ${i} word</p>`).join("");
    const whole = article(html);
    const sliced = article(html);
    const one = await searched(whole, "word");
    let progress = 0;
    const many = await searched(sliced, "word", { sliceMs: -1, progress: () => progress++ });
    expect(progress).toBeGreaterThan(2);
    expect(sliced.innerHTML).toBe(whole.innerHTML);
    expect(many.groups).toHaveLength(800);
    expect(one.groups.every((group, i) => group.length === (i % 2 ? 1 : 3))).toBe(true);

    const capped = article(html);
    const few = await searched(capped, "word", { limit: 5 });
    expect(few.groups).toHaveLength(5);
    expect(capped.querySelectorAll("mark")).toHaveLength(3 + 1 + 3 + 1 + 3);
    few.undo();
    expect(capped.innerHTML).toBe(html);
  });

  it("undoes marks whose text a later pass replaced without touching the new content", async () => {
    const element = article("<pre><code>let abc = 1;</code></pre><p>abc</p>");
    const search = await searched(element, "abc");
    element.querySelector("code").innerHTML = '<span class="hljs-keyword">let</span> abc = 1;';
    const after = element.querySelector("pre").outerHTML;
    search.undo();
    expect(element.querySelector("pre").outerHTML).toBe(after);
    expect(element.querySelector("p").innerHTML).toBe("abc");
  });
});

// Blocks as the windowed article hands them to a search, the view's top at
// block `view`.
const blockSource = (texts, view) => {
  const roots = texts.map((text, i) => {
    const p = document.createElement("p");
    p.textContent = text;
    return { index: i - 1, nodes: [p] };
  });
  return { roots, inPage: () => true, show: () => {}, atView: () => view };
};

describe("where stepping begins", () => {
  // The front matter (-1) and blocks 0 to 3; matches 0 (-1), 1 (0), 2 and 3 (2).
  const texts = ["ab", "ab", "none", "ab ab", "x"];
  it.each([
    // block at the view's top, direction, first match
    [-1, 1, 0],
    [0, 1, 1],
    [1, 1, 2],
    [2, 1, 2],
    [3, 1, 0],
    [-1, -1, 3],
    [0, -1, 0],
    [1, -1, 1],
    [2, -1, 1],
    [3, -1, 3],
  ])("with block %s at the top, direction %s starts at match %s", async (view, direction, first) => {
    const search = await new Promise((resolve) =>
      new PreviewSearch(blockSource(texts, view), "ab", { done: resolve }).start(),
    );
    expect(search.startMatch(direction)).toBe(first);
  });

  it("steps to the last match counted when the limit ends the search above the view", async () => {
    const search = await new Promise((resolve) =>
      new PreviewSearch(blockSource(texts, 3), "ab", { limit: 2, done: resolve }).start(),
    );
    expect(search.startMatch(1)).toBe(1);
    expect(search.startMatch(-1)).toBe(1);
  });

  it.each([
    // offsets of the matches, where the view starts, direction, first match
    [[3, 10, 20], 0, 1, 0],
    [[3, 10, 20], 10, 1, 1],
    [[3, 10, 20], 11, 1, 2],
    [[3, 10, 20], 21, 1, 0],
    [[3, 10, 20], 0, -1, 2],
    [[3, 10, 20], 10, -1, 0],
    [[3, 10, 20], 11, -1, 1],
    [[3, 10, 20], 21, -1, 2],
    [[], 5, 1, -1],
    [[], 5, -1, -1],
  ])("in the source, matches at %j from offset %s, direction %s, start at %s", (offsets, from, direction, first) => {
    expect(startFrom(offsets, from, direction)).toBe(first);
  });

  it("does not wrap round before the search has read the blocks below the view", async () => {
    // More blocks than a slice reads at once; the first is the front matter,
    // so match m lies in block m − 1.
    const texts = Array.from({ length: 400 }, (_, i) => `block ${i} word`);
    const seen = new Set();
    const search = await new Promise((resolve) => {
      const running = new PreviewSearch(blockSource(texts, 300), "word", {
        sliceMs: -1,
        perFrame: 20,
        progress: () => {
          seen.add(running.startMatch(1));
          seen.add(running.startMatch(-1));
        },
        done: resolve,
      });
      running.start();
    });
    expect(seen.size).toBeGreaterThan(1);
    expect([...seen].every((start) => [-1, 301, 300].includes(start))).toBe(true);
    expect([search.startMatch(1), search.startMatch(-1)]).toEqual([301, 300]);
  });
});
