// The run of plain text the inline lexer takes next, found by a scan of its
// own. marked finds it with one regular expression whose lookbehinds make
// JavaScriptCore run it in its interpreter: about a third of the inline
// lexing time of a long document there. The scan answers exactly as that
// expression does:
//
//   ^(?:[A-Za-z0-9.+-]+(?=@)
//   |[^a-zA-Z0-9](?=(?:mailto|xmpp):)
//   |(`+|~+|[^`~])(?:(?=[`~])|(?= {2,}\n)|(?=[a-zA-Z0-9.!#$%&'*+\/=?_`{\|}~-]+@)
//     |[\s\S]*?(?:(?=[\\<!\[`*~_]|\b_|(?<![a-zA-Z])(?:[hH][tT][tT][pP][sS]?|[fF][tT][pP]):\/\/
//                   |(?<![^\s*_~(])www\.|$)
//                |[^ ](?= {2,}\n)|[^a-zA-Z0-9](?=(?:mailto|xmpp):)
//                |[^a-zA-Z0-9.!#$%&'*+\/=?_`{\|}~-](?=[a-zA-Z0-9.!#$%&'*+\/=?_`{\|}~-]+@))))

const code = (s, at) => s.charCodeAt(at);
const isLetter = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
const isDigit = (c) => c >= 48 && c <= 57;
const isAlnum = (c) => isLetter(c) || isDigit(c);
// [a-zA-Z0-9.!#$%&'*+\/=?_`{|}~-]
const EMAIL_PUNCTUATION = new Set(Array.from(".!#$%&'*+/=?_`{|}~-", (ch) => ch.charCodeAt(0)));
const isEmailChar = (c) => isAlnum(c) || EMAIL_PUNCTUATION.has(c);
// [\\<!\[`*~_]
const STOPS = new Set(Array.from("\\<![`*~_", (ch) => ch.charCodeAt(0)));
// [*_~(] before "www."
const BEFORE_WWW = new Set(Array.from("*_~(", (ch) => ch.charCodeAt(0)));
const WHITESPACE = /\s/;
const AT = 64;
const SPACE = 32;
const NEWLINE = 10;
const BACKTICK = 96;
const TILDE = 126;

// One or more characters of an address's local part, then "@".
function addressAt(s, at) {
  let end = at;
  while (end < s.length && isEmailChar(code(s, end))) end++;
  return end > at && code(s, end) === AT;
}

// Two or more spaces, then a line end.
function hardBreakAt(s, at) {
  let end = at;
  while (code(s, end) === SPACE) end++;
  return end - at >= 2 && code(s, end) === NEWLINE;
}

const mailSchemeAt = (s, at) => s.startsWith("mailto:", at) || s.startsWith("xmpp:", at);

// word (lower-case ASCII) at s[at], its letters in either case.
function foldedAt(s, at, word) {
  for (let i = 0; i < word.length; i++) {
    const c = code(s, at + i);
    const w = word.charCodeAt(i);
    if (c !== w && !(isLetter(w) && c === w - 32)) return false;
  }
  return true;
}

// http://, https:// or ftp://.
const urlSchemeAt = (s, at) => foldedAt(s, at, "http://") || foldedAt(s, at, "https://") || foldedAt(s, at, "ftp://");

// Where the lazy run may stop without taking another character.
function stopsAt(s, p) {
  if (p >= s.length) return true;
  const c = code(s, p);
  if (STOPS.has(c)) return true;
  const before = code(s, p - 1);
  if (!isLetter(before) && urlSchemeAt(s, p)) return true;
  return s.startsWith("www.", p) && (BEFORE_WWW.has(before) || WHITESPACE.test(s[p - 1]));
}

// The length of the text run at the start of s, or -1 where there is none.
export function textRunLength(s) {
  if (s.length === 0) return -1;
  const first = code(s, 0);
  let n = 0;
  while (n < s.length && (isAlnum(code(s, n)) || "+-.".includes(s[n]))) n++;
  if (n > 0 && code(s, n) === AT) return n;
  if (!isAlnum(first) && mailSchemeAt(s, 1)) return 1;
  let g = 1;
  if (first === BACKTICK || first === TILDE) while (code(s, g) === first) g++;
  const next = code(s, g);
  if (next === BACKTICK || next === TILDE || hardBreakAt(s, g) || addressAt(s, g)) return g;
  for (let p = g; ; p++) {
    if (stopsAt(s, p)) return p;
    const c = code(s, p);
    if (c !== SPACE && hardBreakAt(s, p + 1)) return p + 1;
    if (!isAlnum(c) && mailSchemeAt(s, p + 1)) return p + 1;
    if (!isEmailChar(c) && addressAt(s, p + 1)) return p + 1;
  }
}

// Stands in for marked's expression: only exec is asked of it.
export const textRule = {
  exec(s) {
    const length = textRunLength(s);
    return length < 0 ? null : [s.slice(0, length)];
  },
};
