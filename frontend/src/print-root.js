// The print root: a clean copy of the rendered article that the print style
// sheet alone shows, with finished diagrams and formulas, every image loaded
// or replaced by a note, no interface controls and every fold open. Owns
// #print-root.
import { diagramsIdle } from "./highlight/diagrams.js";
import { mathDone } from "./highlight/math.js";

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

function missingNote(image) {
  const note = image.ownerDocument.createElement("p");
  note.className = "image-missing";
  note.textContent = `图片未加载：${image.alt || "图片"}`;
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

  let missing = root.querySelector(".image-placeholder") !== null;
  const images = [...root.querySelectorAll("img")];
  await Promise.all(images.map((image) => settled(image, wait)));
  for (const image of images) {
    if (image.complete && image.naturalWidth > 0) continue;
    image.replaceWith(missingNote(image));
    missing = true;
  }
  return missing;
}
