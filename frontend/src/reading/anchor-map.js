// The anchor map of linked scrolling: where each rendered block starts in the
// editor and in the preview, as pairs of scroll positions (editor, reader)
// that rise strictly on both sides, so that either side maps to the other.
// The editor's side is measured on an off-screen copy of its text, laid out
// a piece at a time so that a long text never holds the page for long.

// Characters of text laid out at a time, about; a piece ends at a line
// break, so the pieces stacked give the same lines as the whole text would.
export const MIN_PIECE = 2 * 1024;
export const MAX_PIECE = 4 * 1024;
const ZERO_WIDTH_SPACE = "\u200b";
const COPIED_STYLES = [
  "font",
  "letter-spacing",
  "line-height",
  "padding-left",
  "padding-right",
  "tab-size",
  "word-spacing",
  "text-indent",
];

// The monotone pairs from measured block starts: (0, 0) first, then each
// block's (editor, reader) position clamped to the scroll ranges and kept
// only when it lies past the last kept pair and before the ends on both
// sides, and the two ends last.
export function monotonePairs(points, maxEditor, maxReader) {
  const pairs = [[0, 0]];
  let [lastE, lastR] = pairs[0];
  for (const [editor, reader] of points) {
    const e = Math.min(maxEditor, Math.max(0, editor));
    const r = Math.min(maxReader, Math.max(0, reader));
    if (e > lastE && r > lastR && e < maxEditor && r < maxReader) {
      pairs.push([e, r]);
      lastE = e;
      lastR = r;
    }
  }
  pairs.push([maxEditor, maxReader]);
  return pairs;
}

// The position on the other side for x, by the pairs' first values (binary
// search, then linear between the two pairs around x). `side` 1 reads the
// pairs swapped.
export function interpolate(x, pairs, side = 0) {
  if (pairs.length < 2) return 0;
  const other = 1 - side;
  let lo = 0;
  let hi = pairs.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (pairs[mid][side] <= x) lo = mid;
    else hi = mid;
  }
  const from = pairs[lo];
  const to = pairs[hi];
  const t = Math.min(1, Math.max(0, (x - from[side]) / Math.max(1, to[side] - from[side])));
  return from[other] + t * (to[other] - from[other]);
}

// The place the copies are laid out in: fixed far off-screen, of a fixed
// size and contained, so that laying a copy out never lays out the page
// around it. Made once and kept in the page.
export function mirrorHost() {
  const host = document.createElement("div");
  host.className = "source-mirror-host";
  host.setAttribute("aria-hidden", "true");
  Object.assign(host.style, {
    position: "fixed",
    left: "-20000px",
    top: "0",
    width: "10000px",
    height: "1px",
    overflow: "hidden",
    visibility: "hidden",
    contain: "strict",
  });
  document.body.append(host);
  return host;
}

function mirrorFor(editor, computed) {
  const mirror = document.createElement("div");
  mirror.className = "source-mirror";
  const style = mirror.style;
  for (const name of COPIED_STYLES) style.setProperty(name, computed.getPropertyValue(name));
  Object.assign(style, {
    boxSizing: "border-box",
    width: `${editor.clientWidth}px`,
    // A line's top in the copy is where the editor's scroll position
    // brings that line to the top of its text area.
    paddingTop: "0",
    paddingBottom: "0",
    border: "0",
    margin: "0",
    whiteSpace: "pre-wrap",
    overflowWrap: "break-word",
  });
  return mirror;
}

// Where the piece starting at `start` ends: at the start of a line after a
// blank line, chosen by the text that follows it once the piece is long
// enough, so that an edit moves only the ends of the pieces around it and
// the pieces after it are found again in the measure cache. Pieces never
// grow much beyond MAX_PIECE; the last one ends with the text.
export function pieceEnd(text, start) {
  if (text.length - start <= MAX_PIECE) return text.length;
  let at = text.indexOf("\n\n", start + MIN_PIECE);
  while (at >= 0 && at < start + MAX_PIECE) {
    const next = at + 2;
    let sum = 0;
    for (let i = next; i < next + 8 && i < text.length; i++) sum += text.charCodeAt(i);
    if (sum % 4 === 0) return next;
    at = text.indexOf("\n\n", next - 1);
  }
  const line = text.indexOf("\n", start + MAX_PIECE);
  return line < 0 ? text.length : line + 1;
}

// What the editor's text measured in the copy: per piece of text, its height
// and the tops of its lines, for one width and font.
export class MeasureCache {
  constructor() {
    this.key = "";
    this.pieces = new Map();
    this.used = new Map();
  }

  // Forgets everything when the width or the font changed.
  fit(key) {
    if (key === this.key) return;
    this.key = key;
    this.pieces = new Map();
    this.used = new Map();
  }

  get(text) {
    const entry = this.pieces.get(text) ?? this.used.get(text);
    if (entry) this.used.set(text, entry);
    return entry;
  }

  set(text, entry) {
    this.used.set(text, entry);
  }

  // Keeps only the pieces the last complete build used.
  settle() {
    this.pieces = this.used;
    this.used = new Map();
  }
}

// The top of the line holding an offset of a laid-out piece. Blocks start
// at line starts; an offset inside a line (one the render has not caught up
// with after an edit) gets its line's top.
export function lineTop({ starts, tops }, offset) {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return tops[lo];
}

// A build of the map for one editor text and width, run in steps: each
// step() measures the next piece of the text (laid out in the copy unless
// the cache knows it) and the blocks that start in it, and answers true
// once the map is done (then in `pairs`).
export class AnchorMapBuild {
  constructor({ editor, reader, positions, host, cache = new MeasureCache() }) {
    this.editor = editor;
    this.reader = reader;
    this.text = editor.value;
    this.width = editor.clientWidth;
    const computed = getComputedStyle(editor);
    this.lineHeight = parseFloat(computed.lineHeight);
    this.cache = cache;
    cache.fit(`${this.width}|${COPIED_STYLES.map((name) => computed.getPropertyValue(name)).join("|")}`);
    this.host = host;
    this.mirror = mirrorFor(editor, computed);
    this.positions = positions;
    this.maxEditor = Math.max(0, editor.scrollHeight - editor.clientHeight);
    this.maxReader = Math.max(0, reader.scrollHeight - reader.clientHeight);
    this.points = [];
    // Time spent building, summed over the slices, and the longest slice.
    this.work = 0;
    this.longest = 0;
    this.start = 0; // where the next piece of text starts
    this.next = 0; // the next block start to look at
    this.lastOffset = -1;
    this.height = 0; // height of the pieces measured so far
    this.pairs = null;
  }

  // A piece laid out: its height, and the top of each of its lines (their
  // starts rising), so that any offset in it can be placed without laying
  // it out again.
  layOut(piece) {
    const nodes = [];
    const spans = [];
    const starts = [];
    for (let from = 0; from < piece.length || from === 0; ) {
      const newline = piece.indexOf("\n", from);
      const end = newline < 0 ? piece.length : newline + 1;
      const span = document.createElement("span");
      span.textContent = ZERO_WIDTH_SPACE;
      nodes.push(span, piece.slice(from, end));
      spans.push(span);
      starts.push(from);
      from = end;
      if (newline < 0) break;
    }
    const mirror = this.mirror;
    mirror.replaceChildren(...nodes);
    this.host.append(mirror);
    const top = mirror.getBoundingClientRect().top;
    // A span's box is its glyphs' height; its line starts half the leading
    // above it.
    const tops = new Float64Array(spans.length);
    for (let j = 0; j < spans.length; j++) {
      const rect = spans[j].getBoundingClientRect();
      const halfLeading = Number.isFinite(this.lineHeight) ? (this.lineHeight - rect.height) / 2 : 0;
      tops[j] = rect.top - halfLeading - top;
    }
    const height = mirror.getBoundingClientRect().height;
    mirror.remove();
    mirror.replaceChildren();
    return { height, starts, tops };
  }

  // The block starts in the piece ending at `end` worth measuring: laid
  // out (not folded away or hidden), inside the text, in rising order of
  // offset; with their tops in the preview. Read before the copy is
  // touched, so they share the page's layout.
  blocksBefore(end, last) {
    const { positions, text, reader } = this;
    // The reader may have scrolled since the last piece.
    const readerTop = reader.getBoundingClientRect().top - reader.scrollTop;
    const blocks = [];
    let k = this.next;
    for (; k < positions.length && (positions[k][0] < end || last); k++) {
      const [offset, element] = positions[k];
      if (offset > text.length || offset < this.lastOffset) continue;
      const rect = element.getClientRects()[0];
      if (!rect) continue;
      blocks.push({ offset: offset - this.start, top: rect.top - readerTop });
      this.lastOffset = offset;
    }
    this.next = k;
    return blocks;
  }

  // Measures one piece; true when the map is complete.
  step() {
    if (this.pairs) return true;
    const { text } = this;
    const end = pieceEnd(text, this.start);
    const last = end === text.length;
    const blocks = this.blocksBefore(end, last);
    const piece = text.slice(this.start, end);
    let entry = this.cache.get(piece);
    if (!entry) {
      entry = this.layOut(piece);
      this.cache.set(piece, entry);
    }
    for (const block of blocks) this.points.push([this.height + lineTop(entry, block.offset), block.top]);
    this.height += entry.height;
    this.start = end;
    if (!last) return false;
    this.cache.settle();
    this.pairs = monotonePairs(this.points, this.maxEditor, this.maxReader);
    this.points = null;
    return true;
  }

  // Runs steps until done or until the deadline (a performance.now() time).
  runUntil(deadline) {
    while (!this.step()) if (performance.now() >= deadline) return false;
    return true;
  }
}
