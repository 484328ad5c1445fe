// Raw HTML repair after lexing: empty folding blocks become section labels,
// unclosed ones are opened up, type names such as <String> show as text, and
// elements nested deeper than any real document goes lose their tags (their
// content stays), which keeps the parser and the sanitiser linear.

// A summary's label runs to its closing tag; it never spans another summary
// or folding tag, so that a text with thousands of tags that never close is
// searched once, not once per tag.
const LABEL = String.raw`((?:(?!<\/?(?:summary|details)[\s/>])[\s\S])*?)`;
const EMPTY_DETAILS = new RegExp(
  String.raw`<details(?=[\s/>])[^>]*>\s*<summary(?=[\s/>])[^>]*>${LABEL}<\/summary\s*>\s*<\/details\s*>`,
  "gi",
);
const DETAILS_TAG = /<(\/?)details(?=[\s/>])[^>]*>/gi;
const FIRST_SUMMARIES = new RegExp(String.raw`<summary(?=[\s/>])[^>]*>${LABEL}<\/summary\s*>`, "gi");
const TYPE_TAG =
  /^(\s*)<(\/?(?:string|long|int|integer|boolean|bool|number|object|float|double)(?:\s[^<>]*)?\/?)>(\s*)$/i;

// Raw elements nest at most this deep, counted across the document's raw
// HTML in document order.
export const HTML_DEPTH = 100;
const TAG = /<(\/?)([a-z][a-z0-9-]*)(?:\s[^<>]*)?>/gi;
const VOID =
  /^(?:area|base|br|col|embed|hr|img|input|link|meta|param|source|track|wbr|keygen|basefont|bgsound|frame)$/i;

// Drops the tags of elements past HTML_DEPTH, and the closing tags that
// belong to them. Text without deep nesting is returned as it came.
function depthKeeper() {
  let depth = 0;
  const dropped = new Map();
  return (text) => {
    let cuts = null;
    TAG.lastIndex = 0;
    for (let tag; (tag = TAG.exec(text)); ) {
      const name = tag[2].toLowerCase();
      if (VOID.test(name) || tag[0].endsWith("/>")) continue;
      let drop = false;
      if (!tag[1]) {
        if (depth >= HTML_DEPTH) {
          dropped.set(name, (dropped.get(name) ?? 0) + 1);
          drop = true;
        } else {
          depth++;
        }
      } else if (dropped.get(name) > 0) {
        dropped.set(name, dropped.get(name) - 1);
        drop = true;
      } else if (depth > 0) {
        depth--;
      }
      if (drop) (cuts ??= []).push(tag.index, tag.index + tag[0].length);
    }
    if (!cuts) return text;
    const parts = [text.slice(0, cuts[0])];
    for (let k = 1; k < cuts.length; k += 2) parts.push(text.slice(cuts[k], cuts[k + 1] ?? text.length));
    return parts.join("");
  };
}

const sectionLabel = (_, label) => `<p class="section-label">${label}</p>`;

// Document order, as marked's own token walker goes, but skipping every
// subtree whose source holds no "<": most of a long document.
function eachHtmlToken(md, tokens, visit) {
  const childTokens = md.defaults.extensions?.childTokens ?? {};
  const walk = (list) => {
    for (const token of list) {
      if (token.type === "html") {
        visit(token);
        continue;
      }
      if (typeof token.raw === "string" && !token.raw.includes("<")) continue;
      if (token.type === "table") {
        for (const cell of token.header) walk(cell.tokens);
        for (const row of token.rows) for (const cell of row) walk(cell.tokens);
      } else if (token.type === "list") {
        walk(token.items);
      } else if (childTokens[token.type]) {
        for (const name of childTokens[token.type]) if (token[name]) walk(token[name].flat(Infinity));
      } else if (token.tokens) {
        walk(token.tokens);
      }
    }
  };
  walk(tokens);
}

// The repair of one document, top-level token by top-level token in
// document order: each token is final once visited, except those that open
// a folding block still open (see firstOpen), which lose those tags when
// the document ends without closing them.
export class RawHtmlRepair {
  constructor(md) {
    this.md = md;
    this.open = [];
    this.keepDepth = depthKeeper();
    this.visited = 0;
  }

  // Repairs the next top-level token.
  visit(topLevel) {
    const index = this.visited++;
    eachHtmlToken(this.md, [topLevel], (token) => {
      let text = token.text;
      if (text.includes("<") === false) return;
      text = token.text = this.keepDepth(text);
      const typeTag = TYPE_TAG.exec(text);
      if (typeTag) {
        token.text = `${typeTag[1]}&lt;${typeTag[2]}&gt;${typeTag[3]}`;
        return;
      }
      if (!/details/i.test(text)) return;
      text = text.replace(EMPTY_DETAILS, sectionLabel);
      token.text = text;
      DETAILS_TAG.lastIndex = 0;
      for (let tag; (tag = DETAILS_TAG.exec(text)); ) {
        if (tag[1]) this.open.pop();
        else this.open.push({ token, index, at: tag.index, length: tag[0].length });
      }
    });
  }

  // The index of the first visited top-level token that may still change,
  // or the number visited when none may.
  get firstOpen() {
    return this.open.length ? this.open[0].index : this.visited;
  }

  // The document ends: folding blocks still open lose their opening tags.
  // Returns how many there were.
  finish() {
    const { open } = this;
    // Each token's text is rebuilt once, whatever number of tags it loses:
    // tens of thousands of unclosed tags must not cost their square.
    const cuts = new Map();
    for (const { token, at, length } of open) {
      if (!cuts.has(token)) cuts.set(token, []);
      cuts.get(token).push([at, length]);
    }
    for (const [token, spans] of cuts) {
      let text = "";
      let from = 0;
      for (const [at, length] of spans) {
        text += token.text.slice(from, at);
        from = at + length;
      }
      text += token.text.slice(from);
      let left = spans.length;
      FIRST_SUMMARIES.lastIndex = 0;
      token.text = text.replace(FIRST_SUMMARIES, (whole, label) => (left-- > 0 ? sectionLabel(whole, label) : whole));
    }
    return open.length;
  }
}

// The whole document at once. Returns the number of folding blocks that
// were never closed.
export function repairRawHtml(md, tokens) {
  const repair = new RawHtmlRepair(md);
  for (const token of tokens) repair.visit(token);
  return repair.finish();
}
