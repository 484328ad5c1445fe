// The Markdown dialect: GitHub-flavoured marked plus footnotes, alerts and
// math, with the costly block rules behind cheap pre-checks.
import { Marked } from "marked";
import markedFootnote from "marked-footnote";
import { textRule } from "./inline-text.js";

// The footnote extension's own ids carry a prefix no author can know, so
// that the rework can tell them from ids written in raw HTML (a document may
// well hold an <a id="footnote-1"> of its own) and give each its place: the
// prefix becomes the usual "footnote-" again there.
const nonce = Array.from(crypto.getRandomValues(new Uint8Array(6)), (b) => b.toString(36).padStart(2, "0")).join("");
export const FOOTNOTE_PREFIX = `fn${nonce}-`;

export const FOOTNOTE_OPTIONS = Object.freeze({
  description: "脚注",
  headingClass: "footnotes-title",
  backRefLabel: "返回引用 {0}",
  prefixId: FOOTNOTE_PREFIX,
});

export const ALERT_LABELS = Object.freeze({
  NOTE: "说明",
  TIP: "提示",
  IMPORTANT: "重要",
  WARNING: "警告",
  CAUTION: "注意",
});

const ALERT_MARKER = /^\[!(NOTE|TIP|IMPORTANT|WARNING|CAUTION)\][ \t]*(?:\n|$)/;

// Up to three spaces, then the character that can open the rule.
const QUOTE_START = /^ {0,3}>/;
const HTML_START = /^ {0,3}</;
const BREAK_START = /^ {0,3}[-_*]/;
const TABLE_DELIMITER_START = /^ {0,3}[:|-]/;
// An underline line before the first blank line; whichever comes first decides.
const SETEXT_OR_BLANK = /\n(?:( {0,3}(?:=+|-+)[ \t]*(?:\n|$))|[ \t]*(?:\n|$))/;

// The block lexer sees the whole rest of the document; the quick checks only
// look at its first characters (or, for setext headings, its first paragraph).
/** @type {any} */
export const guardedTokenizer = {
  blockquote(src) {
    return QUOTE_START.test(src.slice(0, 4)) ? false : undefined;
  },
  html(src) {
    return HTML_START.test(src.slice(0, 4)) ? false : undefined;
  },
  hr(src) {
    return BREAK_START.test(src.slice(0, 4)) ? false : undefined;
  },
  table(src) {
    const lineEnd = src.indexOf("\n");
    if (lineEnd < 0) return undefined;
    return TABLE_DELIMITER_START.test(src.slice(lineEnd + 1, lineEnd + 5)) ? false : undefined;
  },
  lheading(src) {
    const found = SETEXT_OR_BLANK.exec(src);
    return found && found[1] !== undefined ? false : undefined;
  },
};

export function escapeTex(text) {
  return text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
}

const MATH_BLOCK = /^\$\$[ \t]*\n([\s\S]+?)\n\$\$[ \t]*(?:\n|$)/;
// A block only starts at a line that opens with "$$"; the scan for one stops
// at the paragraph's first blank line so that every paragraph costs its own
// length only, and at a fixed window for texts without blank lines.
const MATH_BLOCK_START = /\n(?:(\$\$[ \t]*\n)|[ \t]*(?:\n|$))/;
const START_WINDOW = 65536;

const mathBlock = {
  name: "mathBlock",
  level: "block",
  start(src) {
    const window = src.length > START_WINDOW ? src.slice(0, START_WINDOW) : src;
    const found = MATH_BLOCK_START.exec(window);
    return found && found[1] !== undefined ? found.index + 1 : undefined;
  },
  tokenizer(src) {
    if (!src.startsWith("$$")) return undefined;
    const match = MATH_BLOCK.exec(src);
    if (!match) return undefined;
    return { type: "mathBlock", raw: match[0], text: match[1] };
  },
  renderer(token) {
    return `<div class="math-source math-display">${escapeTex(token.text)}</div>\n`;
  },
};

// "$", no space or "$" after it; the shortest run of escaped characters or
// characters other than "$", backslash and line break whose last one is not
// a space; then "$" not followed by a digit, so "$5 and $6" stays text.
const MATH_INLINE = /^\$(?![\s$])((?:\\[\s\S]|[^$\\\n])*?(?:\\[\s\S]|[^$\\\s]))\$(?!\d)/;

const mathInline = {
  name: "mathInline",
  level: "inline",
  start(src) {
    const at = src.indexOf("$");
    return at < 0 ? undefined : at;
  },
  tokenizer(src) {
    if (src.charCodeAt(0) !== 36) return undefined;
    const match = MATH_INLINE.exec(src);
    if (!match) return undefined;
    return { type: "mathInline", raw: match[0], text: match[1] };
  },
  renderer(token) {
    return `<span class="math-source">${escapeTex(token.text)}</span>`;
  },
};

// A quote whose first paragraph opens with a marker line becomes an aside.
// The tokens are copied, not edited, so a token list renders the same twice.
function alertParts(token) {
  const first = token.tokens?.[0];
  if (!first || first.type !== "paragraph") return null;
  const marker = ALERT_MARKER.exec(first.text);
  if (!marker) return null;
  const type = marker[1];
  if (marker[0].length >= first.text.length) {
    return { type, blocks: token.tokens.slice(1) };
  }
  const inline = first.tokens?.[0];
  if (!inline || inline.type !== "text" || !inline.text.startsWith(marker[0])) return null;
  const rawMarker = ALERT_MARKER.exec(inline.raw);
  const cutInline = {
    ...inline,
    text: inline.text.slice(marker[0].length),
    raw: rawMarker ? inline.raw.slice(rawMarker[0].length) : inline.raw,
  };
  const paragraph = {
    ...first,
    text: first.text.slice(marker[0].length),
    tokens: [cutInline, ...first.tokens.slice(1)],
  };
  return { type, blocks: [paragraph, ...token.tokens.slice(1)] };
}

const alertRenderer = {
  blockquote(token) {
    const alert = alertParts(token);
    if (!alert) return false;
    const name = alert.type.toLowerCase();
    const body = this.parser.parse(alert.blocks);
    return `<aside class="markdown-alert alert-${name}"><p class="alert-title">${ALERT_LABELS[alert.type]}</p>${body}</aside>\n`;
  },
};

// footnotePrefix: the render worker is given the page's, so that its HTML
// is the page's.
export function createMarkdown(footnotePrefix = FOOTNOTE_PREFIX) {
  const md = new Marked({ gfm: true });
  md.use({ tokenizer: guardedTokenizer });
  md.use(markedFootnote({ ...FOOTNOTE_OPTIONS, prefixId: footnotePrefix }));
  md.use({ renderer: alertRenderer });
  md.use({ extensions: [mathBlock, mathInline] });
  return md;
}

// Quotes, lists and footnotes nest by lexing their content again, and so do
// emphasis and links inside a line; thousands of levels would run the
// stack out. Real documents stay far below these depths: content nested
// deeper is kept as text.
export const BLOCK_DEPTH = 48;
export const INLINE_DEPTH = 48;

export function newLexer(md) {
  const lexer = new md.Lexer(md.defaults);
  const { rules } = lexer.tokenizer;
  lexer.tokenizer.rules = { ...rules, inline: { ...rules.inline, text: textRule } };
  const blockTokens = lexer.blockTokens;
  const inlineTokens = lexer.inlineTokens;
  let blockDepth = 0;
  let inlineDepth = 0;
  lexer.blockTokens = function (src, tokens = [], clipped = false) {
    if (blockDepth >= BLOCK_DEPTH) {
      const text = src.replace(/\n+$/, "");
      tokens.push({ type: "paragraph", raw: src, text, tokens: this.inline(text) });
      return tokens;
    }
    blockDepth += 1;
    try {
      return blockTokens.call(this, src, tokens, clipped);
    } finally {
      blockDepth -= 1;
    }
  };
  lexer.inlineTokens = function (src, tokens = []) {
    if (inlineDepth >= INLINE_DEPTH) {
      tokens.push({ type: "text", raw: src, text: src, escaped: false });
      return tokens;
    }
    inlineDepth += 1;
    try {
      return inlineTokens.call(this, src, tokens);
    } finally {
      inlineDepth -= 1;
    }
  };
  return lexer;
}

// Lexing on its own skips the token walker; the footnote extension needs it
// to move its list to the end.
export function lexBody(md, body) {
  const tokens = newLexer(md).lex(body);
  md.walkTokens(tokens, md.defaults.walkTokens);
  return tokens;
}
