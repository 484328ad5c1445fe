// Renders the top-level tokens one by one, each behind an empty marker whose
// number maps to the block's offset in the source text.

// The lexer turns CR LF and lone CR into LF, so token texts are searched in
// that form and found positions are mapped back to the original text.
function newlineMap(body) {
  if (!body.includes("\r")) return { text: body, toSource: (at) => at };
  const removed = []; // positions in the LF text where a CR LF lost its CR
  const text = body.replace(/\r\n?/g, (pair, at) => {
    if (pair.length === 2) removed.push(at - removed.length);
    return "\n";
  });
  let index = 0;
  return {
    text,
    // Positions only grow, so one pointer walks the list once per render.
    toSource(at) {
      while (index < removed.length && removed[index] < at) index++;
      return at + index;
    },
  };
}

export function renderBlocks(md, tokens, body, offset, prefix) {
  const { text, toSource } = newlineMap(body);
  const parser = new md.Parser(md.defaults);
  const one = [null];
  one.links = tokens.links;
  const offsets = new Array(tokens.length);
  let html = "";
  let p = 0;
  for (let k = 0; k < tokens.length; k++) {
    const token = tokens[k];
    const raw = token.raw;
    let found = -1;
    if (raw) {
      found = text.startsWith(raw, p) ? p : text.indexOf(raw, p);
      if (found >= 0) p = found;
    }
    offsets[k] = offset + toSource(p);
    one[0] = token;
    const blockHtml = parser.parse(one);
    if (found >= 0) p += raw.length;
    html += `<span id="${prefix}-${k}"></span>${blockHtml}`;
  }
  return { html, offsets };
}
