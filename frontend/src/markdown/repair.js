// Raw HTML repair after lexing: empty folding blocks become section labels,
// unclosed ones are opened up, and type names such as <String> show as text.

const EMPTY_DETAILS =
  /<details(?=[\s/>])[^>]*>\s*<summary(?=[\s/>])[^>]*>([\s\S]*?)<\/summary\s*>\s*<\/details\s*>/gi;
const DETAILS_TAG = /<(\/?)details(?=[\s/>])[^>]*>/gi;
const FIRST_SUMMARY = /<summary(?=[\s/>])[^>]*>([\s\S]*?)<\/summary\s*>/i;
const TYPE_TAG =
  /^(\s*)<(\/?(?:string|long|int|integer|boolean|bool|number|object|float|double)(?:\s[^<>]*)?\/?)>(\s*)$/i;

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

// Returns the number of folding blocks that were never closed.
export function repairRawHtml(md, tokens) {
  const open = [];
  eachHtmlToken(md, tokens, (token) => {
    let text = token.text;
    if (text.includes("<") === false) return;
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
      if (tag[1]) open.pop();
      else open.push({ token, at: tag.index, length: tag[0].length });
    }
  });
  // Newest first, so that earlier positions in the same token stay valid.
  const cuts = new Map();
  for (let i = open.length - 1; i >= 0; i--) {
    const { token, at, length } = open[i];
    token.text = token.text.slice(0, at) + token.text.slice(at + length);
    cuts.set(token, (cuts.get(token) ?? 0) + 1);
  }
  for (const [token, count] of cuts) {
    for (let i = 0; i < count; i++) token.text = token.text.replace(FIRST_SUMMARY, sectionLabel);
  }
  return open.length;
}
