// Markdown highlighting of the source editor, line by line and only where
// the editor shows lines: a keystroke costs the same at any length. What a
// line is depends on little before it: whether it lies in the front matter
// or in a fenced code block, known from the fence lines, which are found
// once and then followed through the edits; and whether the line above
// makes it a heading's underline. Fenced code in a language whose parser is
// at hand is highlighted by that parser, one block at a time.
import { RangeSetBuilder } from "@codemirror/state";
import { Decoration, ViewPlugin } from "@codemirror/view";
import { highlightTree, classHighlighter } from "@lezer/highlight";

/** @typedef {import("@codemirror/view").EditorView} EditorView */
/** @typedef {import("@codemirror/view").ViewUpdate} ViewUpdate */
/** @typedef {import("@codemirror/state").Text} Text */

const FENCE = /^ {0,3}(`{3,}|~{3,})\s*([^`\s]*)/;
const FRONT_MATTER = /^---\s*$/;
const FRONT_MATTER_END = /^(---|\.\.\.)\s*$/;
// A code block longer than this is shown plain: its parse would hold the
// editor.
const CODE_LIMIT = 20_000;

const marks = new Map();
/** @param {string} classes */
const mark = (classes) => {
  let made = marks.get(classes);
  if (!made) marks.set(classes, (made = Decoration.mark({ class: classes })));
  return made;
};

// The blocks of the text where lines are not Markdown: the front matter and
// the fenced code blocks, as [from, to) ranges of line numbers with the
// fence's language; a block left open runs to the end.
/**
 * @typedef {object} Region
 * @property {number} from the first line (the opening fence)
 * @property {number} to the line after the closing fence
 * @property {"front-matter" | "code"} kind
 * @property {string} language the fence's info word, lower case
 */

/**
 * @param {Text} doc
 * @param {number} [startLine] where to start looking (a line outside every region)
 * @returns {Region[]}
 */
export function findRegions(doc, startLine = 1) {
  /** @type {Region[]} */
  const regions = [];
  const lines = doc.lines;
  let n = startLine;
  if (n === 1 && lines > 0 && FRONT_MATTER.test(doc.line(1).text)) {
    let end = 2;
    while (end <= lines && !FRONT_MATTER_END.test(doc.line(end).text)) end++;
    if (end <= lines) {
      regions.push({ from: 1, to: end + 1, kind: "front-matter", language: "yaml" });
      n = end + 1;
    }
  }
  const iter = doc.iterLines(n);
  /** @type {{ from: number, fence: string, language: string } | null} */
  let open = null;
  for (let line = n; !iter.next().done; line++) {
    const text = iter.value;
    if (!text.includes("`") && !text.includes("~")) continue;
    const fence = FENCE.exec(text);
    if (!fence) continue;
    if (!open) {
      if (fence[1][0] === "`" && text.slice(fence.index + fence[0].length).includes("`")) continue;
      open = { from: line, fence: fence[1], language: fence[2].toLowerCase() };
    } else if (fence[1][0] === open.fence[0] && fence[1].length >= open.fence.length && !fence[2]) {
      regions.push({ from: open.from, to: line + 1, kind: "code", language: open.language });
      open = null;
    }
  }
  if (open) regions.push({ from: open.from, to: lines + 1, kind: "code", language: open.language });
  return regions;
}

// The inline spans of a line of Markdown text, as [from, to, classes] in
// the line's own offsets, sorted by start.
/** @param {string} text @returns {Array<[number, number, string]>} */
export function inlineSpans(text) {
  /** @type {Array<[number, number, string]>} */
  const spans = [];
  const taken = new Uint8Array(text.length);
  const claim = (from, to, classes) => {
    for (let i = from; i < to; i++) if (taken[i]) return false;
    taken.fill(1, from, to);
    spans.push([from, to, classes]);
    return true;
  };
  const each = (pattern, handle) => {
    pattern.lastIndex = 0;
    for (let m = pattern.exec(text); m; m = pattern.exec(text)) handle(m);
  };
  // Code spans first: nothing inside them is markup.
  each(/(`+)([^`]|[^`][\s\S]*?[^`])\1(?!`)/g, (m) => claim(m.index, m.index + m[0].length, "tok-monospace"));
  // Links and pictures: the text, then the address.
  each(/(!?\[)([^\]]*)(\]\()([^)\s]*)((?:\s+"[^"]*")?\))/g, (m) => {
    const at = m.index;
    const textEnd = at + m[1].length + m[2].length;
    if (!claim(at, at + m[1].length, "tok-mark")) return;
    claim(at + m[1].length, textEnd, "tok-link");
    claim(textEnd, textEnd + m[3].length, "tok-mark");
    claim(textEnd + m[3].length, textEnd + m[3].length + m[4].length, "tok-url");
    claim(textEnd + m[3].length + m[4].length, at + m[0].length, "tok-mark");
  });
  each(/<(?:https?:\/\/|mailto:)[^>\s]+>|\bhttps?:\/\/[^\s<>()]+/g, (m) => claim(m.index, m.index + m[0].length, "tok-url"));
  each(/<\/?[A-Za-z][\w-]*(?:\s[^<>]*)?\/?>/g, (m) => claim(m.index, m.index + m[0].length, "tok-meta"));
  each(/(\*\*|__)(?=\S)([\s\S]*?\S)\1/g, (m) => {
    const at = m.index;
    const end = at + m[0].length;
    const n = m[1].length;
    if (!claim(at, at + n, "tok-mark")) return;
    claim(at + n, end - n, "tok-strong");
    claim(end - n, end, "tok-mark");
  });
  each(/~~(?=\S)([\s\S]*?\S)~~/g, (m) => {
    const at = m.index;
    const end = at + m[0].length;
    if (!claim(at, at + 2, "tok-mark")) return;
    claim(at + 2, end - 2, "tok-strikethrough");
    claim(end - 2, end, "tok-mark");
  });
  each(/(^|[^\w*])([*_])(?=\S)([^*_]*?\S)\2(?![\w*])/g, (m) => {
    const at = m.index + m[1].length;
    const end = m.index + m[0].length;
    if (!claim(at, at + 1, "tok-mark")) return;
    claim(at + 1, end - 1, "tok-emphasis");
    claim(end - 1, end, "tok-mark");
  });
  spans.sort((a, b) => a[0] - b[0]);
  return spans;
}

// The spans of one line outside the front matter and code: its block markup
// and its inline spans. under: the text of the line above, for setext
// headings.
/** @param {string} text @param {string | null} above @returns {Array<[number, number, string]>} */
export function lineSpans(text, above) {
  const heading = /^ {0,3}(#{1,6})(?=\s|$)/.exec(text);
  if (heading) {
    const at = heading.index + heading[0].length - heading[1].length;
    /** @type {Array<[number, number, string]>} */
    const spans = [[at, at + heading[1].length, "tok-heading tok-mark"]];
    if (text.length > at + heading[1].length) spans.push([at + heading[1].length, text.length, "tok-heading"]);
    return spans;
  }
  if (/^ {0,3}([-*_])( *\1){2,} *$/.test(text) && !(above && /\S/.test(above) && /^ {0,3}-+ *$/.test(text))) {
    return [[0, text.length, "tok-mark"]];
  }
  if (above && /\S/.test(above) && /^ {0,3}(=+|-+) *$/.test(text)) return [[0, text.length, "tok-heading tok-mark"]];
  /** @type {Array<[number, number, string]>} */
  const spans = [];
  let rest = 0;
  const quote = /^( {0,3}>\s?)+/.exec(text);
  if (quote) {
    spans.push([0, quote[0].length, "tok-quote tok-mark"]);
    rest = quote[0].length;
  }
  const item = /^( *)([-*+]|\d{1,9}[.)])( +)(\[[ xX]\] )?/.exec(text.slice(rest));
  if (item) {
    const at = rest + item[1].length;
    spans.push([at, at + item[2].length, "tok-mark"]);
    if (item[4]) spans.push([at + item[2].length + item[3].length, at + item[0].length - item[1].length - 1, "tok-mark"]);
    rest += item[0].length;
  }
  const quoted = quote ? " tok-quote" : "";
  for (const [from, to, classes] of inlineSpans(text.slice(rest))) spans.push([rest + from, rest + to, classes + quoted]);
  if (quote) {
    // The quote's own words, where no other span covers them.
    let at = rest;
    /** @type {Array<[number, number, string]>} */
    const filled = [];
    for (const [from, to] of spans.slice(1)) {
      if (from > at) filled.push([at, from, "tok-quote"]);
      at = Math.max(at, to);
    }
    if (text.length > at) filled.push([at, text.length, "tok-quote"]);
    spans.push(...filled);
    spans.sort((a, b) => a[0] - b[0]);
  }
  return spans;
}

// Parsers of fenced code, by the fence's info word, each loaded when a
// fence first names it.
/** @type {Array<[string[], () => Promise<import("@lezer/common").Parser>]>} */
const CODE_PARSERS = [
  [["js", "javascript", "jsx", "mjs", "cjs", "node"], () => import("@lezer/javascript").then((m) => m.parser.configure({ dialect: "jsx" }))],
  [["ts", "typescript", "tsx"], () => import("@lezer/javascript").then((m) => m.parser.configure({ dialect: "ts jsx" }))],
  [["json", "jsonc", "json5"], () => import("@lezer/json").then((m) => m.parser)],
  [["css"], () => import("@lezer/css").then((m) => m.parser)],
  [["html", "htm", "xhtml", "svg", "xml"], () => import("@lezer/html").then((m) => m.parser)],
  [["py", "python", "python3"], () => import("@lezer/python").then((m) => m.parser)],
  [["c", "h", "cpp", "c++", "cc", "cxx", "hpp"], () => import("@lezer/cpp").then((m) => m.parser)],
  [["yaml", "yml"], () => import("@lezer/yaml").then((m) => m.parser)],
];

class CodeParsers {
  constructor() {
    /** @type {Map<string, import("@lezer/common").Parser | null>} */
    this.loaded = new Map();
    /** @type {Map<string, Array<[number, number, string]>>} */
    this.cache = new Map();
  }

  // The parser for a language, or undefined while it loads (then() runs
  // once it is there), or null for a language without one.
  /** @param {string} language @param {() => void} then */
  parser(language, then) {
    if (this.loaded.has(language)) return this.loaded.get(language);
    const entry = CODE_PARSERS.find(([names]) => names.includes(language));
    if (!entry) {
      this.loaded.set(language, null);
      return null;
    }
    entry[1]().then(
      (parser) => {
        this.loaded.set(language, parser);
        then();
      },
      () => this.loaded.set(language, null),
    );
    this.loaded.set(language, undefined);
    return undefined;
  }

  // The highlighted spans of a block's code, in the code's own offsets.
  /** @param {string} language @param {string} code @param {() => void} then */
  spans(language, code, then) {
    if (code.length > CODE_LIMIT) return [];
    const key = `${language}\u0000${code}`;
    const kept = this.cache.get(key);
    if (kept) return kept;
    const parser = this.parser(language, then);
    if (!parser) return [];
    /** @type {Array<[number, number, string]>} */
    const spans = [];
    highlightTree(parser.parse(code), classHighlighter, (from, to, classes) => spans.push([from, to, classes]));
    // Blocks of the text as it is now; an edited block makes a new key.
    if (this.cache.size > 200) this.cache.clear();
    this.cache.set(key, spans);
    return spans;
  }
}

// The regions of the text, followed through edits: positions are mapped
// while no edit touches a line that is, or becomes, a fence; such an edit
// finds them again from the region before it.
class Regions {
  /** @param {Text} doc */
  constructor(doc) {
    this.doc = doc;
    this.list = findRegions(doc);
  }

  /** @param {ViewUpdate} update */
  update(update) {
    if (!update.docChanged) return;
    const { doc } = update.state;
    let first = Infinity;
    update.changes.iterChangedRanges((fromA, toA, fromB, toB) => {
      const oldLines = [update.startState.doc.lineAt(fromA).number, update.startState.doc.lineAt(toA).number];
      const touched = (d, from, to) => {
        for (let n = from; n <= to; n++) {
          const text = d.line(n).text;
          if (FENCE.test(text) || FRONT_MATTER.test(text) || FRONT_MATTER_END.test(text)) return true;
        }
        return false;
      };
      const newFrom = doc.lineAt(fromB).number;
      const newTo = doc.lineAt(toB).number;
      if (touched(update.startState.doc, oldLines[0], Math.min(oldLines[1], oldLines[0] + 200)) || touched(doc, newFrom, Math.min(newTo, newFrom + 200))) {
        first = Math.min(first, newFrom);
      }
    });
    const lineDelta = doc.lines - this.doc.lines;
    if (first === Infinity) {
      // No fence moved relative to the text around it: regions below the
      // edit move by the lines it added or removed.
      let at = Infinity;
      update.changes.iterChangedRanges((fromA) => {
        at = Math.min(at, update.startState.doc.lineAt(fromA).number);
      });
      this.list = this.list.map((r) => (r.from > at ? { ...r, from: r.from + lineDelta, to: r.to + lineDelta } : r.to > at ? { ...r, to: r.to + lineDelta } : r));
    } else {
      // From the last region that ends before the edit, the rest is found
      // again.
      const kept = this.list.filter((r) => r.to <= first && r.to <= doc.lines + 1);
      const start = kept.length ? kept[kept.length - 1].to : 1;
      this.list = start === 1 ? findRegions(doc) : [...kept, ...findRegions(doc, start)];
    }
    this.doc = doc;
  }

  // The region holding line n, or null.
  /** @param {number} n */
  at(n) {
    let lo = 0;
    let hi = this.list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.list[mid].to <= n) lo = mid + 1;
      else hi = mid;
    }
    const region = this.list[lo];
    return region && region.from <= n ? region : null;
  }
}

/** @param {EditorView} view @param {Regions} regions @param {CodeParsers} parsers @param {() => void} later */
function decorate(view, regions, parsers, later) {
  /** @type {RangeSetBuilder<Decoration>} */
  const builder = new RangeSetBuilder();
  const { doc } = view.state;
  const add = (from, to, classes) => {
    if (to > from) builder.add(from, to, mark(classes));
  };
  // Each code block's spans, once per pass.
  /** @type {Map<Region, { codeFrom: number, spans: Array<[number, number, string]> }>} */
  const blocks = new Map();
  /** @param {Region} region @param {number} codeFrom @param {number} codeTo */
  const blockSpans = (region, codeFrom, codeTo) => {
    let block = blocks.get(region);
    if (!block) {
      const code = codeTo > codeFrom ? doc.sliceString(codeFrom, codeTo) : "";
      block = { codeFrom, spans: parsers.spans(region.language, code, later) };
      blocks.set(region, block);
    }
    return block.spans;
  };
  for (const { from, to } of view.visibleRanges) {
    for (let pos = from; pos <= to; ) {
      const line = doc.lineAt(pos);
      const region = regions.at(line.number);
      if (region) {
        const first = doc.line(region.from);
        const lastNumber = Math.min(region.to - 1, doc.lines);
        const closed = region.to - 1 <= doc.lines && region.to - 1 > region.from;
        const codeFrom = Math.min(first.to + 1, doc.length);
        const codeTo = closed ? doc.line(lastNumber).from - 1 : doc.line(lastNumber).to;
        if (line.number === region.from || (closed && line.number === lastNumber)) {
          // The fence, and the language word after the opening one.
          const fence = region.kind === "code" && line.number === region.from ? FENCE.exec(line.text) : null;
          const info = fence && fence[2] ? line.text.indexOf(fence[2], fence.index + fence[1].length) : -1;
          if (info > 0) {
            add(line.from, line.from + info, "tok-mark");
            add(line.from + info, line.to, "tok-labelName");
          } else {
            add(line.from, line.to, "tok-mark");
          }
        } else {
          const spans = blockSpans(region, codeFrom, codeTo);
          const base = region.kind === "code" ? "tok-monospace " : "";
          let at = line.from;
          for (const [s, e, classes] of spans) {
            const sFrom = codeFrom + s;
            const sTo = codeFrom + e;
            if (sTo <= line.from || sFrom >= line.to) continue;
            const a = Math.max(sFrom, line.from);
            if (a > at) add(at, a, base.trim());
            const b = Math.min(sTo, line.to);
            add(a, b, base + classes);
            at = b;
          }
          if (line.to > at && base) add(at, line.to, base.trim());
        }
      } else {
        const above = line.number > 1 && !regions.at(line.number - 1) ? doc.line(line.number - 1).text : null;
        for (const [s, e, classes] of lineSpans(line.text, above)) add(line.from + s, line.from + e, classes);
      }
      pos = line.to + 1;
    }
  }
  return builder.finish();
}

// The editor extension.
export const markdownHighlighting = ViewPlugin.fromClass(
  class {
    /** @param {EditorView} view */
    constructor(view) {
      this.view = view;
      this.regions = new Regions(view.state.doc);
      this.parsers = new CodeParsers();
      // A code parser that arrived: the blocks in its language are drawn
      // again.
      this.again = () => {
        this.stale = true;
        if (this.view.dom.isConnected) this.view.dispatch({});
      };
      this.stale = false;
      this.decorations = decorate(view, this.regions, this.parsers, this.again);
    }

    /** @param {ViewUpdate} update */
    update(update) {
      this.regions.update(update);
      if (update.docChanged || update.viewportChanged || this.stale) {
        this.stale = false;
        this.decorations = decorate(update.view, this.regions, this.parsers, this.again);
      }
    }
  },
  { decorations: (plugin) => plugin.decorations },
);
