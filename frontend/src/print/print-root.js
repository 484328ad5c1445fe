// The print root: a clean copy of the rendered article that the print style
// sheet alone shows, with finished diagrams and formulas, every image loaded
// or replaced by a note, no interface controls and every fold open. Owns
// #print-root.
import { diagramsIdle } from "../highlight/diagrams.js";
import { mathDone } from "../highlight/math.js";

export const IMAGE_WAIT_MS = 8000;

// What the reader's interface adds to the article and a printout leaves out.
const CONTROLS = [".source-position", "button", ".code-language", ".diagram-source", ".front-matter"];

// A copy of the article as it is printed.
export function printCopy(article) {
  const copy = article.cloneNode(true);
  copy.removeAttribute("id");
  for (const element of copy.querySelectorAll(CONTROLS.join(","))) element.remove();
  for (const details of copy.querySelectorAll("details")) details.open = true;
  for (const mark of copy.querySelectorAll("mark")) mark.replaceWith(...mark.childNodes);
  copy.normalize();
  return copy;
}

// Loads the image now; resolves once it loaded or failed, or after `wait`.
function settled(image, wait) {
  image.loading = "eager";
  if (image.complete && image.naturalWidth > 0) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, wait);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    image.addEventListener("load", done, { once: true });
    image.addEventListener("error", done, { once: true });
    // A copy of an image that had already failed may not fire again.
    if (image.complete) done();
  });
}

function missingNote(page, alt) {
  const note = page.createElement("p");
  note.className = "image-missing";
  note.textContent = `图片未加载：${alt || "图片"}`;
  return note;
}

// Replaces the print root with a new copy of the article; resolves with
// whether any image is missing from it.
export async function preparePrintRoot(article, { wait = IMAGE_WAIT_MS, fonts = globalThis.document?.fonts } = {}) {
  await Promise.all([diagramsIdle(), mathDone(article)]);
  if (fonts?.ready) await fonts.ready;
  const page = article.ownerDocument;
  page.getElementById("print-root")?.remove();
  const root = page.createElement("section");
  root.id = "print-root";
  root.append(printCopy(article));
  page.body.append(root);

  // An image the article already gave up on says so the same way.
  const placeholders = [...root.querySelectorAll(".image-placeholder")];
  for (const holder of placeholders) holder.replaceWith(missingNote(page, holder.querySelector("strong")?.textContent));
  let missing = placeholders.length > 0;
  const images = [...root.querySelectorAll("img")];
  await Promise.all(images.map((image) => settled(image, wait)));
  for (const image of images) {
    if (image.complete && image.naturalWidth > 0) continue;
    image.replaceWith(missingNote(page, image.alt));
    missing = true;
  }
  return missing;
}

// The PDF's paper: A4 with the margins the app prints with, in inches.
export const A4 = { width: 8.27, height: 11.69, margin: 0.55 };
const CSS_PIXELS_PER_INCH = 96;
// Part of a page a cut table may fill, for rounding in the print engine.
const PAGE_FILL = 0.96;

// The area a page's content fills, in CSS pixels.
export function pageBox(landscape, paper = A4) {
  const across = (paper.width - 2 * paper.margin) * CSS_PIXELS_PER_INCH;
  const down = (paper.height - 2 * paper.margin) * CSS_PIXELS_PER_INCH;
  return landscape ? { width: down, height: across } : { width: across, height: down };
}

// The print engine does not repeat a table's header on the pages the table
// continues on. For paper whose size is known, the copy is laid out at the
// page's width and each table taller than a page is cut into tables of a
// page each, every one starting a page with the header; a shorter table is
// kept on one page.
export function fitTablesToPages(root, box) {
  root.style.width = `${box.width}px`;
  const limit = box.height * PAGE_FILL;
  const page = root.ownerDocument;
  // Everything is measured before anything changes: each change would have
  // the engine lay the whole copy out again for the next measurement.
  const plans = [];
  for (const table of root.querySelectorAll("table")) {
    if (table.parentElement.closest("table")) continue;
    if (table.getBoundingClientRect().height <= limit) {
      plans.push({ table, pieces: null });
      continue;
    }
    const head = table.tHead;
    const rows = [...table.tBodies].flatMap((body) => [...body.rows]);
    if (!head || rows.length < 2) continue;
    const headHeight = head.getBoundingClientRect().height;
    const pieces = [];
    let piece = [];
    let used = headHeight;
    for (const row of rows) {
      const height = row.getBoundingClientRect().height;
      if (piece.length && used + height > limit) {
        pieces.push(piece);
        piece = [];
        used = headHeight;
      }
      piece.push(row);
      used += height;
    }
    pieces.push(piece);
    plans.push({ table, pieces });
  }
  for (const { table, pieces } of plans) {
    if (!pieces) {
      table.classList.add("print-keep");
      continue;
    }
    const tables = pieces.map((pieceRows, index) => {
      const part = table.cloneNode(false);
      if (index === 0 && table.caption) part.append(table.caption.cloneNode(true));
      for (const columns of table.querySelectorAll(":scope > colgroup")) part.append(columns.cloneNode(true));
      const body = page.createElement("tbody");
      body.append(...pieceRows);
      part.append(table.tHead.cloneNode(true), body);
      part.classList.add("print-page-start");
      return part;
    });
    table.replaceWith(...tables);
  }
}
