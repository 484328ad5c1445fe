// Heading ids derived from heading text; a fresh generator per render.

export const UNTITLED_HEADING = "未命名章节";

// A heading's text as the outline shows it and its id is made from: white
// space collapsed, and a name for a heading with no text.
export const headingLabel = (text) => text.replace(/\s+/g, " ").trim() || UNTITLED_HEADING;

export function headingBase(text) {
  const slug = text
    .toLowerCase()
    .trim()
    .replace(/\s+/g, "-")
    .replace(/[^\p{L}\p{N}_-]/gu, "");
  return slug ? `md-${slug}` : "md-section";
}

export function createHeadingIds() {
  const given = new Set();
  const next = new Map();
  return (text) => {
    const base = headingBase(text);
    let n = next.get(base) ?? 1;
    let candidate = n === 1 ? base : `${base}-${n}`;
    while (given.has(candidate)) {
      n += 1;
      candidate = `${base}-${n}`;
    }
    next.set(base, n + 1);
    given.add(candidate);
    return candidate;
  };
}

const HEADING_MARKUP = /<h([1-6])\b[^>]*>([\s\S]*?)<\/h\1\s*>/gi;
const ENTITY = /&(?:#x([0-9a-f]+)|#(\d+)|(amp|lt|gt|quot|apos));/gi;
const NAMED = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };
const decoded = (text) =>
  text.replace(ENTITY, (whole, hex, decimal, name) =>
    name ? NAMED[name.toLowerCase()] : String.fromCodePoint(hex ? parseInt(hex, 16) : Number(decimal)),
  );

// The headings of a document from its blocks' HTML, before the page has
// built them: the render worker sends them with its last records, for the
// outline to show the whole document's headings at once. The finished
// render's own list takes their place. nextId carries the ids given so far
// over batches of records.
export function headingsFromMarkup(items, nextId = createHeadingIds()) {
  const list = [];
  for (const { markup } of items) {
    if (!/<h[1-6]/i.test(markup)) continue;
    for (const [, level, inner] of markup.matchAll(HEADING_MARKUP)) {
      const text = headingLabel(decoded(inner.replace(/<[^>]*>/g, "")));
      list.push({ id: nextId(text), text, level: Number(level) });
    }
  }
  return list;
}
