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
