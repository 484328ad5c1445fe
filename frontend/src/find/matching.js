// Case-insensitive matching whose offsets are those of the original text,
// over text that may arrive in pieces (the article's text nodes, a slice at a
// time), and where each match falls among those pieces.

// At most this many matches per search; the count then shows "+".
export const MATCH_LIMIT = 2000;

// The text in lower case, one code point for one code point, so that every
// offset into the result is the same offset into the text. Lower-casing
// never shortens a code point; the few that grow ("İ" becomes "i" and a
// combining dot) keep the first code point of their lower case when it has
// their length, else themselves.
export function fold(text) {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return lower;
  let out = "";
  for (const char of text) {
    const folded = char.toLowerCase();
    if (folded.length === char.length) {
      out += folded;
      continue;
    }
    const first = String.fromCodePoint(folded.codePointAt(0));
    out += first.length === char.length ? first : char;
  }
  return out;
}

// Start offsets of the folded query in the folded text, from offset 0,
// each search going on after the end of the hit before (matches never
// overlap), at most `limit`.
export function findAll(text, query, limit = MATCH_LIMIT) {
  const matcher = new StreamMatcher(query, limit);
  matcher.push(fold(text));
  return matcher.matches;
}

// The same search over text given in pieces, already folded: push() each
// piece in order; `matches` holds the start offsets in the whole text found
// so far. Only the tail where a later match could still begin is kept.
export class StreamMatcher {
  constructor(query, limit = MATCH_LIMIT) {
    this.query = query;
    this.limit = limit;
    this.matches = [];
    this.window = "";
    this.base = 0;
  }

  get full() {
    return this.matches.length >= this.limit;
  }

  // Returns how many matches this piece completed.
  push(piece) {
    const { query } = this;
    const before = this.matches.length;
    if (!query || this.full) return 0;
    this.window += piece;
    let at = 0;
    while (this.matches.length < this.limit) {
      const found = this.window.indexOf(query, at);
      if (found < 0) break;
      this.matches.push(this.base + found);
      at = found + query.length;
    }
    const keep = Math.max(at, this.window.length - query.length + 1);
    if (keep > 0) {
      this.base += keep;
      this.window = this.window.slice(keep);
    }
    return this.matches.length - before;
  }
}

// Where matches fall among the pieces of the text. starts[i] and ends[i]
// are piece i's offsets in the whole text; matches are sorted start
// offsets, each `length` long. Calls visit(piece, from, to, match) for every
// overlap, with from and to relative to the piece, in order. Returns the
// piece index to start from for matches after these (pass it back as
// `first`).
export function spread(matches, length, starts, ends, visit, first = 0, from = 0) {
  let piece = first;
  for (let m = from; m < matches.length; m++) {
    const start = matches[m];
    const end = start + length;
    while (piece < starts.length && ends[piece] <= start) piece++;
    for (let k = piece; k < starts.length && starts[k] < end; k++) {
      if (ends[k] === starts[k]) continue;
      visit(k, Math.max(start, starts[k]) - starts[k], Math.min(end, ends[k]) - starts[k], m);
    }
  }
  return piece;
}

// Where stepping through matches at these sorted offsets begins when the
// view starts at offset `from`: the first match at or after it (backwards:
// the last before it), wrapping round; -1 without matches.
/** @param {number[]} offsets @param {number} from @param {number} direction */
export function startFrom(offsets, from, direction) {
  if (!offsets.length) return -1;
  const after = offsets.findIndex((offset) => offset >= from);
  if (direction > 0) return after < 0 ? 0 : after;
  if (after === 0) return offsets.length - 1;
  return after < 0 ? offsets.length - 1 : after - 1;
}
