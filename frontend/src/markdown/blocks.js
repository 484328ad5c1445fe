// Top-level tokens one by one: where each starts in the source, its HTML, and
// whether its HTML stands on its own.

// The footnote list is made by the lexer, not read from the text (its raw
// text is the section's title), and an emptied list slot has no text at all.
const ownsSource = (token) => token.type !== "footnotes" && token.raw !== "";

// Offsets of the tokens in the body they were lexed from (LF line endings),
// from the first to search from; a token without text of its own gets the
// offset of the place before it. The search only moves forward, so all
// offsets of a document cost one pass over it.
export function tokenOffsets(tokens, body, from = 0, start = 0) {
  const offsets = new Array(tokens.length);
  let p = start;
  for (let k = from; k < tokens.length; k++) {
    const token = tokens[k];
    if (ownsSource(token)) {
      const raw = token.raw;
      const found = body.startsWith(raw, p) ? p : body.indexOf(raw, p);
      if (found >= 0) {
        offsets[k] = found;
        p = found + raw.length;
        continue;
      }
    }
    offsets[k] = p;
  }
  return offsets;
}

// Maps offsets in the LF form of a text back to the text with its own line
// endings. Offsets asked for must not decrease.
export function sourceMap(body) {
  if (!body.includes("\r")) return (at) => at;
  const removed = []; // positions in the LF text where a CR LF lost its CR
  body.replace(/\r\n?/g, (pair, at) => {
    if (pair.length === 2) removed.push(at - removed.length);
    return "\n";
  });
  let index = 0;
  let last = 0;
  return (at) => {
    if (at < last) index = 0;
    last = at;
    while (index < removed.length && removed[index] < at) index++;
    return at + index;
  };
}

// One token's HTML, with the document's reference definitions at hand.
export function blockRenderer(md, links) {
  const parser = new md.Parser(md.defaults);
  const one = /** @type {any} */ ([null]);
  one.links = links;
  return (token) => {
    one[0] = token;
    return parser.parse(one);
  };
}

// Raw HTML anywhere in a token: only then can its markup reach into the
// blocks after it.
export function hasRawHtml(md, token) {
  if (!token.raw.includes("<")) return false;
  const childTokens = md.defaults.extensions?.childTokens ?? {};
  const walk = (list) => {
    for (const t of list) {
      if (t.type === "html") return true;
      if (typeof t.raw === "string" && !t.raw.includes("<")) continue;
      if (t.type === "table") {
        for (const cell of t.header) if (walk(cell.tokens)) return true;
        for (const row of t.rows) for (const cell of row) if (walk(cell.tokens)) return true;
      } else if (t.type === "list") {
        if (walk(t.items)) return true;
      } else if (childTokens[t.type]) {
        for (const name of childTokens[t.type]) if (t[name] && walk(t[name].flat(Infinity))) return true;
      } else if (t.tokens && walk(t.tokens)) {
        return true;
      }
    }
    return false;
  };
  return walk([token]);
}

// The top-level tokens of a document as the block builder takes them: each
// one's HTML, whether it holds raw HTML, its kind, the length of its own
// text and where it starts and ends in the body. Made on the page from
// tokens, or in the render worker, which sends the same records.
export function describeToken(md, token, html, start, end) {
  const markup = html(token);
  return {
    markup,
    raw: hasRawHtml(md, token),
    // The footnote list's place at the top shows nothing, whether the list
    // has moved to the end yet or not.
    type: markup === "" && !ownsSource(token) ? "space" : token.type,
    length: ownsSource(token) ? token.raw.length : 0,
    start,
    end,
  };
}

let probe = null;

// Whether markup leaves the parser as it found it: nothing left open, no
// formatting to carry on, no text-only element or comment still running.
// The parser puts an element after such markup at the top level and last.
export function closesItself(html) {
  probe ??= document.implementation.createHTMLDocument("");
  const body = probe.body;
  body.innerHTML = `${html}<wbr>`;
  const last = body.lastChild;
  const closed = last?.nodeName === "WBR" && last.parentNode === body && !last.hasChildNodes();
  body.textContent = "";
  return closed;
}
