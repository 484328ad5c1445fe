// The read-only comparison of the version on disk with the working copy,
// opened from the conflict bar, with the bar's two ways out beside it. Owns
// #diff-view, #diff-summary, #diff-hunks, #diff-close, #diff-load-disk and
// #diff-save-as.
import { diskDiff } from "./disk-diff.js";

/** @param {import("./disk-diff.js").DiffHunk[] | null} hunks */
export function diffSummary(hunks) {
  if (!hunks) return "两个版本差异过大，无法逐行比较。请另存为后用其他工具比较。";
  if (hunks.length === 0) return "两个版本的文字相同。";
  let removed = 0;
  let added = 0;
  for (const line of hunks.flatMap((hunk) => hunk.lines)) {
    if (line.kind === "disk") removed += 1;
    if (line.kind === "mine") added += 1;
  }
  return `共 ${hunks.length} 处不同：磁盘版本独有 ${removed} 行，当前修改独有 ${added} 行。`;
}

/** @param {number} start @param {number} count */
const lineRange = (start, count) => (count === 0 ? `第 ${start} 行后` : count === 1 ? `第 ${start} 行` : `第 ${start}–${start + count - 1} 行`);

const SIGNS = { same: " ", disk: "−", mine: "+" };

/** @param {import("./disk-diff.js").DiffHunk} hunk */
function hunkElement(hunk) {
  const block = document.createElement("div");
  block.className = "diff-hunk";
  const head = document.createElement("div");
  head.className = "diff-hunk-head";
  head.textContent = `磁盘 ${lineRange(hunk.diskStart, hunk.diskCount)} · 当前 ${lineRange(hunk.myStart, hunk.myCount)}`;
  block.append(head);
  for (const line of hunk.lines) {
    const row = document.createElement("div");
    row.className = `diff-line is-${line.kind}`;
    for (const [name, text] of [
      ["diff-number", line.diskLine === null ? "" : String(line.diskLine)],
      ["diff-number", line.myLine === null ? "" : String(line.myLine)],
      ["diff-sign", SIGNS[line.kind]],
      ["diff-text", line.text],
    ]) {
      const cell = document.createElement("span");
      cell.className = name;
      cell.textContent = text;
      row.append(cell);
    }
    block.append(row);
  }
  return block;
}

export class DiffView {
  /**
   * @param {ReturnType<typeof diffViewElements>} elements
   * @param {object} actions
   * @param {() => void} actions.loadDisk the conflict bar's 加载磁盘版本
   * @param {() => void} actions.saveAs the conflict bar's 另存为
   */
  constructor({ panel, summary, hunks, close, loadDisk, saveAs }, actions) {
    this.panel = panel;
    this.summary = summary;
    this.hunks = hunks;
    close.addEventListener("click", () => this.hide(true));
    loadDisk.addEventListener("click", () => actions.loadDisk());
    saveAs.addEventListener("click", () => actions.saveAs());
    panel.addEventListener("keydown", (event) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      this.hide(true);
    });
    this.closeButton = close;
    // The button that opened the view, where focus goes back to.
    /** @type {Element | null} */
    this.opener = null;
  }

  get open() {
    return !this.panel.hidden;
  }

  /** Compares the texts as they are now. @param {string} disk @param {string} mine */
  show(disk, mine) {
    const hunks = diskDiff(disk, mine);
    this.summary.textContent = diffSummary(hunks);
    this.hunks.replaceChildren(...(hunks ?? []).map(hunkElement));
    this.hunks.scrollTop = 0;
    if (this.panel.hidden) this.opener = document.activeElement;
    this.panel.hidden = false;
    this.closeButton.focus({ preventScroll: true });
  }

  // With returnFocus, focus goes back to the button that opened the view
  // while that is still to be seen.
  hide(returnFocus = false) {
    if (this.panel.hidden) return;
    const focusInside = this.panel.contains(document.activeElement);
    this.panel.hidden = true;
    this.hunks.replaceChildren();
    const opener = this.opener;
    this.opener = null;
    if ((returnFocus || focusInside) && opener instanceof HTMLElement && opener.getClientRects().length) opener.focus();
  }
}

/** @param {(id: string) => HTMLElement} $ */
export const diffViewElements = ($) => ({
  panel: $("diff-view"),
  summary: $("diff-summary"),
  hunks: $("diff-hunks"),
  close: /** @type {HTMLButtonElement} */ ($("diff-close")),
  loadDisk: $("diff-load-disk"),
  saveAs: $("diff-save-as"),
});
