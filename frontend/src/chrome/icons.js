// The page's icon set: simple stroked line drawings on a 24 × 24 grid, drawn
// with the current text colour.

const r2 = (n) => Math.round(n * 100) / 100;

// A full circle as two half arcs, so every icon stays one path.
function circle(cx, cy, r) {
  return `M${r2(cx - r)} ${cy}a${r} ${r} 0 1 0 ${r2(2 * r)} 0a${r} ${r} 0 1 0 ${r2(-2 * r)} 0`;
}

// Short strokes around a centre, from radius `from` to radius `to`.
function rays(count, from, to, offset = 0) {
  let d = "";
  for (let i = 0; i < count; i++) {
    const a = offset + (i * 2 * Math.PI) / count;
    const [c, s] = [Math.cos(a), Math.sin(a)];
    d += `M${r2(12 + c * from)} ${r2(12 + s * from)}L${r2(12 + c * to)} ${r2(12 + s * to)}`;
  }
  return d;
}

// A cog: eight flat teeth on a ring, joined by arcs.
function cog(teeth, inner, outer) {
  const point = (r, a) => `${r2(12 + r * Math.cos(a))} ${r2(12 + r * Math.sin(a))}`;
  const step = (2 * Math.PI) / teeth;
  let d = "";
  for (let i = 0; i < teeth; i++) {
    const a = i * step - Math.PI / 2;
    d += `${i ? "L" : "M"}${point(inner, a - step * 0.26)}L${point(outer, a - step * 0.15)}`;
    d += `L${point(outer, a + step * 0.15)}L${point(inner, a + step * 0.26)}`;
    d += `A${inner} ${inner} 0 0 1 ${point(inner, a + step * 0.74)}`;
  }
  return `${d}z`;
}

const PATHS = {
  settings: cog(8, 6.6, 8.9) + circle(12, 12, 2.8),
  focus:
    "M4 8.5V6a2 2 0 0 1 2-2h2.5M15.5 4H18a2 2 0 0 1 2 2v2.5M20 15.5V18a2 2 0 0 1-2 2h-2.5M8.5 20H6a2 2 0 0 1-2-2v-2.5" +
    circle(12, 12, 2.6),
  leaf: "M5 19c0-8.3 5.2-14 14.5-14.5C19 13.8 13.3 19 5 19zM5 19l8.5-8.5",
  search: circle(10.5, 10.5, 6) + "M15 15l5 5",
  history: "M4.6 14.5A7.75 7.75 0 1 0 5.7 7.4M4.5 4v3.9h3.9M12 8v4.3l2.8 1.8",
  wide: "M3.5 5v14M20.5 5v14M7.5 12h9M10 9.2L7.2 12l2.8 2.8M14 9.2l2.8 2.8-2.8 2.8",
  up: "M6 14.5l6-6 6 6",
  down: "M6 9.5l6 6 6-6",
  book:
    "M12 6.8C10.4 5.4 8 4.8 4 4.8v12.7c4 0 6.4.6 8 2 1.6-1.4 4-2 8-2V4.8c-4 0-6.4.6-8 2zM12 6.8v12.7",
  open:
    "M3.5 18V6.5A1.5 1.5 0 0 1 5 5h3.6l2 2H17a1.5 1.5 0 0 1 1.5 1.5V10M3.5 18l2.3-6.9a1.5 1.5 0 0 1 1.4-1h12.1a1 1 0 0 1 .95 1.3l-2 6.1a1.5 1.5 0 0 1-1.4 1H5a1.5 1.5 0 0 1-1.5-1.5z",
  sidebar:
    "M5.5 4.5h13a2 2 0 0 1 2 2v11a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2v-11a2 2 0 0 1 2-2zM9.5 4.5v15M6 8h1.5M6 11h1.5",
  sun: circle(12, 12, 3.8) + rays(8, 6.6, 8.8),
  moon: "M19.5 14.6A7.9 7.9 0 0 1 9.4 4.5a7.9 7.9 0 1 0 10.1 10.1z",
  monitor:
    "M5 4.5h14a1.5 1.5 0 0 1 1.5 1.5v8.5A1.5 1.5 0 0 1 19 16H5a1.5 1.5 0 0 1-1.5-1.5V6A1.5 1.5 0 0 1 5 4.5zM8.5 19.5h7M12 16v3.5",
  minus: "M6 12h12",
  plus: "M12 6v12M6 12h12",
  refresh: "M19.4 11a7.5 7.5 0 1 0-.9 4.6M19.5 5v6h-6",
  arrow: "M5 12h13.5M13 6.5l5.5 5.5-5.5 5.5",
  file: "M13.5 3.5H7A1.5 1.5 0 0 0 5.5 5v14A1.5 1.5 0 0 0 7 20.5h10a1.5 1.5 0 0 0 1.5-1.5V8.5zM13.5 3.5v5h5M9 13h6M9 16.5h4",
  check: "M5 12.5l4.5 4.5L19 7.5",
  copy:
    "M10 9h8.5A1.5 1.5 0 0 1 20 10.5V19a1.5 1.5 0 0 1-1.5 1.5H10A1.5 1.5 0 0 1 8.5 19v-8.5A1.5 1.5 0 0 1 10 9zM15.5 9V5a1.5 1.5 0 0 0-1.5-1.5H5.5A1.5 1.5 0 0 0 4 5v8.5A1.5 1.5 0 0 0 5.5 15h3",
  edit: "M4.5 19.5l1-4.2L15.8 5a2.1 2.1 0 0 1 3 3L8.7 18.5zM13.8 7l3 3M13 19.5h6.5",
  save:
    "M5.5 4h10.3L20 8.2v10.3a1.5 1.5 0 0 1-1.5 1.5h-13A1.5 1.5 0 0 1 4 18.5v-13A1.5 1.5 0 0 1 5.5 4zM8 4v4.5h6.5V4M7.5 20v-5.5h9V20",
  close: "M6.5 6.5l11 11M17.5 6.5l-11 11",
};

export const ICON_NAMES = Object.keys(PATHS);

// The markup of one icon; a name outside the set gives an empty icon.
export function icon(name, extraClass = "") {
  const d = Object.hasOwn(PATHS, name) ? PATHS[name] : "";
  const className = extraClass ? `icon ${extraClass}` : "icon";
  return (
    `<svg class="${className}" width="20" height="20" viewBox="0 0 24 24" fill="none" ` +
    `stroke="currentColor" stroke-width="1.55" stroke-linecap="round" stroke-linejoin="round" ` +
    `aria-hidden="true">${d ? `<path d="${d}"></path>` : ""}</svg>`
  );
}

// The icon as an element, for code that builds the DOM directly.
export function iconElement(name, extraClass = "") {
  const template = document.createElement("template");
  template.innerHTML = icon(name, extraClass);
  return template.content.firstElementChild;
}
