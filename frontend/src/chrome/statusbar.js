// The status bar: where the shown text comes from, and reading figures.
// Owns #status-dot, #status-text, #word-count, #reading-divider and
// #reading-progress.
import { COUNTING, formatCount } from "../markdown/words.js";
import { labelsOf } from "../document/kinds.js";
import { setText, setTitle } from "../app/dom.js";

/**
 * @param {import("../document/session.js").DocumentRecord} d
 * @param {{ pendingDisk: object | null, dirty: boolean, kind: import("../document/session.js").DocumentKind }} s
 */
export function statusText(d, s) {
  if (s.pendingDisk) return "外部文件已更新 · 修改已保留";
  if (s.dirty) return "未保存";
  if (d.error) return d.error;
  if (s.kind !== "native") return labelsOf(s.kind).status;
  if (d.watching) return "已同步 · 正在监听文件";
  return "本地文件 · 手动刷新";
}

export class StatusBar {
  /**
   * @param {ReturnType<typeof statusBarElements>} elements
   * @param {import("../document/session.js").DocumentSession} session
   */
  constructor({ dot, text, words, divider, progress }, session) {
    this.dot = dot;
    this.text = text;
    this.words = words;
    this.divider = divider;
    this.progress = progress;
    this.session = session;
    // What the text says of the document (null until one is shown), and a
    // link's target shown over it for a while.
    /** @type {{ text: string, title: string } | null} */
    this.status = null;
    /** @type {string | null} */
    this.linkTarget = null;
  }

  refresh() {
    const { session } = this;
    const d = session.document;
    if (!d) return;
    const text = statusText(d, session);
    this.status = { text, title: d.error || d.path || text };
    this.showText();
    this.dot.classList.toggle("warning", Boolean(d.error) || session.dirty || Boolean(session.pendingDisk));
    this.dot.classList.toggle("muted", session.kind !== "native" && !session.dirty);
  }

  // Where the link under the pointer or in focus goes; null gives the text
  // back to the document's status.
  /** @param {string | null} target */
  showLinkTarget(target) {
    // Before any document the skeleton's words are what comes back.
    this.status ??= { text: this.text.textContent ?? "", title: this.text.title };
    this.linkTarget = target;
    this.showText();
  }

  showText() {
    const { linkTarget, status } = this;
    this.text.classList.toggle("link-target", linkTarget !== null);
    setText(this.text, linkTarget ?? status.text);
    setTitle(this.text, linkTarget ?? status.title);
  }

  showReading() {
    this.divider.hidden = false;
    this.progress.hidden = false;
  }

  // null while the words are still being counted.
  setWordCount(count) {
    this.words.textContent = count === null ? COUNTING : formatCount(count);
  }

  setProgress(percent) {
    this.progress.textContent = `${percent}%`;
    this.progress.title = `阅读进度 ${percent}%`;
  }
}


/** @param {(id: string) => HTMLElement} $ */
export const statusBarElements = ($) => ({
  dot: $("status-dot"),
  text: $("status-text"),
  words: $("word-count"),
  divider: $("reading-divider"),
  progress: $("reading-progress"),
});
