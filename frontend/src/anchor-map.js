// The anchor map of linked scrolling: where each rendered block starts in the
// editor and in the preview, as pairs of scroll positions (editor, reader)
// that rise strictly on both sides, so that either side maps to the other.
// The editor's side is measured on an off-screen copy of its text, laid out
// a piece at a time so that a long text never holds the page for long.

// Characters of text laid out at a time; a piece ends at a line break, so
// the pieces stacked give the same lines as the whole text would.
export const PIECE = 32 * 1024;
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

// The block starts worth measuring: laid out (not folded away or hidden),
// inside the text, in rising order of offset.
function shownPositions(positions, length) {
  const kept = [];
  let last = -1;
  for (const [offset, element] of positions) {
    if (offset > length || offset < last) continue;
    const rect = element.getClientRects()[0];
    if (!rect) continue;
    kept.push({ offset, element, rect: null });
    last = offset;
  }
  return kept;
}

function mirrorFor(editor, computed) {
  const mirror = document.createElement("div");
  mirror.className = "source-mirror";
  mirror.setAttribute("aria-hidden", "true");
  const style = mirror.style;
  for (const name of COPIED_STYLES) style.setProperty(name, computed.getPropertyValue(name));
  Object.assign(style, {
    position: "fixed",
    left: "-20000px",
    top: "0",
    visibility: "hidden",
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
    contain: "layout style paint",
  });
  return mirror;
}

// A build of the map for one editor text and width, run in steps: each
// step() lays out the next piece of the text and measures the blocks that
// start in it, and answers true once the map is done (then in `pairs`).
export class AnchorMapBuild {
  constructor({ editor, reader, positions }) {
    this.editor = editor;
    this.reader = reader;
    this.text = editor.value;
    this.width = editor.clientWidth;
    const computed = getComputedStyle(editor);
    this.lineHeight = parseFloat(computed.lineHeight);
    this.halfLeading = null;
    this.mirror = mirrorFor(editor, computed);
    this.markers = shownPositions(positions, this.text.length);
    this.maxEditor = Math.max(0, editor.scrollHeight - editor.clientHeight);
    this.maxReader = Math.max(0, reader.scrollHeight - reader.clientHeight);
    this.points = [];
    this.start = 0; // where the next piece of text starts
    this.next = 0; // the next marker to place
    this.height = 0; // height of the pieces laid out so far
    this.pairs = null;
  }

  // Lays out and measures one piece; true when the map is complete.
  step() {
    if (this.pairs) return true;
    const { text, markers } = this;
    let end = text.length;
    if (this.start + PIECE < text.length) {
      const lineEnd = text.indexOf("\n", this.start + PIECE);
      if (lineEnd >= 0) end = lineEnd + 1;
    }
    const last = end === text.length;
    const nodes = [];
    const spans = [];
    let from = this.start;
    let k = this.next;
    for (; k < markers.length && (markers[k].offset < end || last); k++) {
      const offset = markers[k].offset;
      nodes.push(text.slice(from, offset));
      const span = document.createElement("span");
      span.textContent = ZERO_WIDTH_SPACE;
      nodes.push(span);
      spans.push(span);
      from = offset;
    }
    nodes.push(last ? `${text.slice(from)}\n` : text.slice(from, end));
    const mirror = this.mirror;
    mirror.replaceChildren(...nodes);
    document.body.append(mirror);
    // All writes are done above; the reads below share one layout.
    const mirrorTop = mirror.getBoundingClientRect().top;
    const readerTop = this.reader.getBoundingClientRect().top - this.reader.scrollTop;
    for (let j = 0; j < spans.length; j++) {
      const marker = markers[this.next + j];
      const rect = marker.element.getClientRects()[0];
      if (!rect) continue;
      const span = spans[j].getBoundingClientRect();
      // A span's box is its glyphs' height; its line starts half the
      // leading above it.
      this.halfLeading ??= Number.isFinite(this.lineHeight) ? (this.lineHeight - span.height) / 2 : 0;
      const e = this.height + span.top - this.halfLeading - mirrorTop;
      this.points.push([e, rect.top - readerTop]);
    }
    this.height += mirror.getBoundingClientRect().height;
    mirror.remove();
    mirror.replaceChildren();
    this.start = end;
    this.next = k;
    if (!last) return false;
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
