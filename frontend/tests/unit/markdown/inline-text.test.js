// The scan for plain text answers as marked's own expression does, on texts
// made of the characters that expression cares about.
import { describe, expect, it } from "vitest";
import { Lexer } from "marked";
import { textRunLength } from "../../../src/markdown/inline-text.js";
import { createMarkdown, lexBody } from "../../../src/markdown/dialect.js";
import { generateDocument } from "../../../bench/documents.mjs";
import { random, randomMarkdown } from "./random-markdown.js";

const marked = new Lexer({ gfm: true }).tokenizer.rules.inline.text;
const expected = (s) => {
  const match = marked.exec(s);
  return match ? match[0].length : -1;
};

// Pieces that start or stop a run, mixed with plain text.
const PIECES = [
  "a", "Z", "0", "9", " ", "  ", "   \n", "\n", "\t", "\u3000", "\u00a0", "中", "文", "😀",
  "@", ".", "+", "-", "_", "*", "~", "~~", "`", "```", "\\", "<", "!", "[", "]", "(", ")", ":", "/",
  "http://", "HTTPS://", "hTtP://", "ftp://", "FtP://", "http:/", "https:", "www.", "WWW.", "ww.",
  "mailto:", "xmpp:", "mailto", "a@b", "x.y+z-w@", "'", "#", "{", "|", "}", "=", "?", "$", "%", "&",
  "İ", "\u212a",
];

function randomText(r, pieces) {
  let s = "";
  for (let n = r.int(pieces); n > 0; n--) s += r.pick(PIECES);
  return s;
}

describe("the plain text scan", () => {
  it.each([
    "",
    "plain words",
    "a@b.c",
    "x mailto:a@b",
    "?mailto:",
    "```code",
    "~~del~~",
    "text  \nnext",
    "x  \n",
    "word http://example.com",
    "wordhttp://example.com",
    "(www.example.com",
    "awww.example.com",
    " www.x",
    "\u3000www.x",
    "中文 https://例子",
    "a_b",
    "end\\",
  ])("%j", (s) => {
    expect(textRunLength(s)).toBe(expected(s));
  });

  it("answers as marked's expression on 200,000 random texts", () => {
    const r = random(7);
    for (let k = 0; k < 200_000; k++) {
      const s = randomText(r, 12);
      const length = textRunLength(s);
      if (length !== expected(s)) expect({ s, length }).toEqual({ s, length: expected(s) });
    }
  });

  it("answers as marked's expression at every place of random documents", () => {
    for (const seed of [1, 2, 3]) {
      const text = randomMarkdown(seed, 60);
      for (let at = 0; at < text.length; at++) {
        const s = text.slice(at, at + 200);
        if (textRunLength(s) !== expected(s)) expect({ at, s, length: textRunLength(s) }).toEqual({ at, s, length: expected(s) });
      }
    }
  });
});

describe("lexing with the scan", () => {
  it.each([
    ["random", randomMarkdown(4, 300)],
    ["random, mostly plain", randomMarkdown(5, 300, { plain: 0.8 })],
    ["generated", generateDocument(200_000, 3)],
  ])("%s: marked's own tokens", (_, text) => {
    const scanned = JSON.stringify(lexBody(createMarkdown(), text));
    // marked's own lexer, with its expression.
    const md = createMarkdown();
    const own = new md.Lexer(md.defaults).lex(text);
    md.walkTokens(own, md.defaults.walkTokens);
    expect(md.defaults.tokenizer.rules.inline.text).toBeInstanceOf(RegExp);
    expect(scanned).toBe(JSON.stringify(own));
  });
});
