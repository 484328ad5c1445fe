// The status bar: where the shown text comes from, and reading figures.
// Owns #status-dot, #status-text, #word-count, #reading-divider and
// #reading-progress.
import { COUNTING, formatCount } from "../markdown/words.js";
import { state } from "../app/mode.js";

export function statusText(d, s = state) {
  if (s.pendingDisk) return "外部文件已更新 · 修改已保留";
  if (s.dirty) return "未保存";
  if (d.error) return d.error;
  if (s.kind === "sample") return "内置示例";
  if (s.kind === "new") return "新文档 · 尚未保存";
  if (s.kind === "browser") return "浏览器文件快照 · 保存会下载副本";
  if (d.watching) return "已同步 · 正在监听文件";
  return "本地文件 · 手动刷新";
}

export class StatusBar {
  constructor({ dot, text, words, divider, progress }) {
    Object.assign(this, { dot, text, words, divider, progress });
  }

  refresh() {
    const d = state.document;
    if (!d) return;
    const text = statusText(d);
    this.text.textContent = text;
    this.text.title = d.error || d.path || text;
    this.dot.classList.toggle("warning", Boolean(d.error) || state.dirty || Boolean(state.pendingDisk));
    this.dot.classList.toggle("muted", state.kind !== "native" && !state.dirty);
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

