// What the page calls a document of each kind, in every place that names
// it, and the one title made from the document's name.

/** @typedef {import("./session.js").DocumentKind} DocumentKind */

/**
 * @typedef {object} KindLabels
 * @property {string} subtitle the toolbar's line under the title
 * @property {string} status the status bar's text for a clean document
 * @property {string} editor the editing bar's label for a clean document
 * @property {string | null} reloadTitle the reload item's tooltip, or null for the usual one
 */

/** @type {Record<DocumentKind, KindLabels>} */
export const KIND_LABELS = {
  native: { subtitle: "本地 Markdown 文档", status: "", editor: "已保存", reloadTitle: null },
  sample: { subtitle: "内置示例", status: "内置示例", editor: "示例副本", reloadTitle: "内置示例无需刷新" },
  new: { subtitle: "尚未保存到本机", status: "新文档 · 尚未保存", editor: "新文档", reloadTitle: null },
  browser: {
    subtitle: "本地 Markdown 文档",
    status: "浏览器文件快照 · 保存会下载副本",
    editor: "已保存",
    reloadTitle: "浏览器模式请重新打开文件",
  },
};

/** @param {DocumentKind} kind */
export const labelsOf = (kind) => KIND_LABELS[kind] ?? KIND_LABELS.native;

// A document's name without its extension, the text from its last ".":
// notes.md → notes, a.tar.gz → a.tar, README → README.
/** @param {string} name */
export function nameWithoutExtension(name) {
  const dot = name.lastIndexOf(".");
  return dot === -1 ? name : name.slice(0, dot);
}

// The title shown for a document: its name, marked while edits are unsaved.
/** @param {string} name @param {boolean} dirty */
export const documentTitle = (name, dirty) => `${dirty ? "● " : ""}${name}`;
