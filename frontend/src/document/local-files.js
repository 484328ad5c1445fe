// Browser preview mode: Markdown files come from the file picker or a drop
// and are shown as local snapshots; nothing is uploaded.
import { documentRecord } from "./sample.js";

const MARKDOWN = /\.(md|markdown|mdown|mkd)$/i;
export const MAX_BYTES = 8 * 1024 * 1024;

export const isMarkdownName = (name) => MARKDOWN.test(name);

// The snapshot record of a picked file, with every Document field.
export function browserRecord(file, text) {
  return documentRecord({
    name: file.name,
    path: file.name,
    markdown: text,
    updatedAt: new Date(file.lastModified || Date.now()).toISOString(),
  });
}

export class LocalFiles {
  /**
   * @param {ReturnType<typeof localFilesElements>} elements
   * @param {object} options
   * @param {(message: string) => void} options.notify
   * @param {() => boolean} options.isDirty
   * @param {(record: import("./session.js").DocumentRecord) => void} options.apply
   */
  constructor({ input, overlay }, { notify, isDirty, apply }) {
    this.input = input;
    this.overlay = overlay;
    this.notify = notify;
    this.isDirty = isDirty;
    this.apply = apply;
    this.depth = 0;
    input.addEventListener("change", () => {
      const [file] = input.files;
      if (file) this.open(file);
      input.value = "";
    });
  }

  pick() {
    this.input.click();
  }

  async open(file) {
    if (!isMarkdownName(file.name)) {
      this.notify("请选择 Markdown 文件（.md、.markdown、.mdown 或 .mkd）。");
      return;
    }
    if (file.size > MAX_BYTES) {
      this.notify("文件超过 8 MB，请打开更小的 Markdown 文件。");
      return;
    }
    let text;
    try {
      text = await file.text();
    } catch {
      this.notify("文件读取失败，请重新选择文件。");
      return;
    }
    if (text.includes("\0")) {
      this.notify("这个文件似乎不是文本格式的 Markdown。");
      return;
    }
    if (this.isDirty() && !globalThis.confirm("当前文档尚未保存，是否放弃修改并打开新文件？")) return;
    this.apply(browserRecord(file, text));
  }

  hideOverlay() {
    this.depth = 0;
    this.overlay.hidden = true;
  }

  // Nested drag events over child elements are counted so the overlay does
  // not flicker.
  installDrop(target = window) {
    const carriesFiles = (event) => [...(event.dataTransfer?.types ?? [])].includes("Files");
    target.addEventListener("dragenter", (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      this.depth++;
      this.overlay.hidden = false;
    });
    target.addEventListener("dragover", (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
    });
    target.addEventListener("dragleave", () => {
      this.depth = Math.max(0, this.depth - 1);
      if (this.depth === 0) this.overlay.hidden = true;
    });
    target.addEventListener("drop", (event) => {
      event.preventDefault();
      this.hideOverlay();
      const files = [...(event.dataTransfer?.files ?? [])];
      if (!files.length) return;
      const file = files.find((f) => isMarkdownName(f.name)) ?? files[0];
      this.open(file);
      if (files.length > 1) this.notify("已打开其中一份 Markdown；每次专注阅读一篇。");
    });
  }
}

/** @param {(id: string) => HTMLElement} $ */
export const localFilesElements = ($) => ({
  input: /** @type {HTMLInputElement} */ ($("file-input")),
  overlay: $("drop-overlay"),
});
