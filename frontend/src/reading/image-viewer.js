// The image viewer: a picture of the article shown large in a modal dialog,
// fitted to the window or at its own size. Owns dialog.image-viewer, which
// it adds to the end of the body.

export const VIEWER_LABEL = "图片预览";
export const ORIGINAL_SIZE = "原始尺寸";
export const FIT_WINDOW = "适应窗口";
const CLOSE_TEXT = "关闭 · Esc";
const CLOSE_LABEL = "关闭图片预览";

function build(doc) {
  const dialog = doc.createElement("dialog");
  dialog.className = "image-viewer";
  dialog.setAttribute("aria-label", VIEWER_LABEL);
  const header = doc.createElement("header");
  header.className = "image-viewer-header";
  const title = doc.createElement("span");
  title.textContent = VIEWER_LABEL;
  const zoom = doc.createElement("button");
  zoom.type = "button";
  zoom.dataset.zoom = "";
  zoom.textContent = ORIGINAL_SIZE;
  const close = doc.createElement("button");
  close.type = "button";
  close.dataset.close = "";
  close.textContent = CLOSE_TEXT;
  close.setAttribute("aria-label", CLOSE_LABEL);
  header.append(title, zoom, close);
  const canvas = doc.createElement("div");
  canvas.className = "image-viewer-canvas";
  const picture = doc.createElement("img");
  picture.alt = "";
  canvas.append(picture);
  dialog.append(header, canvas);
  return { dialog, zoom, close, picture };
}

const opens = (img) => img.complete && img.naturalWidth > 0;

export class ImageViewer {
  /** @param {{ article: HTMLElement, body?: HTMLElement }} options */
  constructor({ article, body = document.body }) {
    const { dialog, zoom, close, picture } = build(body.ownerDocument);
    this.dialog = dialog;
    this.zoom = zoom;
    this.close = close;
    this.picture = picture;
    this.article = article;
    this.opener = null;
    body.append(this.dialog);
    this.zoom.addEventListener("click", () => this.toggleSize());
    this.close.addEventListener("click", () => this.hide());
    this.dialog.addEventListener("cancel", (event) => {
      event.preventDefault();
      this.hide();
    });
    this.dialog.addEventListener("keydown", (event) => this.onKey(event));
    // A click outside the dialog's box lands on its backdrop.
    this.dialog.addEventListener("click", (event) => {
      if (event.target !== this.dialog) return;
      const box = this.dialog.getBoundingClientRect();
      const inside =
        event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
      if (!inside) this.hide();
    });
    article.addEventListener("click", (event) => {
      const img = this.pictureOf(event.target);
      if (!img || img.closest("a")) return;
      event.preventDefault();
      this.show(img);
    });
    article.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" && event.key !== " ") return;
      const img = this.pictureOf(event.target);
      if (!img) return;
      event.preventDefault();
      this.show(img);
    });
  }

  pictureOf(target) {
    return target?.tagName === "IMG" && this.article.contains(target) ? target : null;
  }

  isOpen() {
    return this.dialog.open;
  }

  // Only a picture that has loaded opens.
  show(img) {
    if (!opens(img)) return false;
    this.opener = img;
    this.picture.src = img.currentSrc || img.src;
    this.picture.alt = img.alt;
    this.dialog.classList.remove("original-size");
    this.zoom.textContent = ORIGINAL_SIZE;
    this.dialog.showModal();
    return true;
  }

  toggleSize() {
    const original = this.dialog.classList.toggle("original-size");
    this.zoom.textContent = original ? FIT_WINDOW : ORIGINAL_SIZE;
  }

  hide() {
    if (!this.dialog.open) return;
    this.dialog.close();
    this.picture.removeAttribute("src");
    this.opener?.focus({ preventScroll: true });
    this.opener = null;
  }

  // Escape closes the viewer and goes no further (it would leave focus mode
  // or close other panels); Tab stays among the viewer's controls.
  onKey(event) {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      this.hide();
      return;
    }
    if (event.key !== "Tab") return;
    const controls = [this.zoom, this.close];
    const at = controls.indexOf(event.target);
    const next = event.shiftKey ? (at <= 0 ? controls.length - 1 : at - 1) : (at + 1) % controls.length;
    event.preventDefault();
    controls[next].focus();
  }
}
