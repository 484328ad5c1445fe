// The recent-documents panel, floating below the toolbar at the right. Owns
// #recent-panel and the aria-expanded of its two toggles.
import { Reader } from "../bridge/client.generated.js";
import { icon } from "./icons.js";
import { focusFirst, placePopover } from "./panels.js";
import { mode } from "../app/mode.js";
import { formatTime } from "../app/time.js";

export class RecentPanel {
  /**
   * @param {ReturnType<typeof recentPanelElements>} elements
   * @param {{ openEntry: (path: string) => void, notify: (message: string) => void, changed?: () => void }} options
   *   changed(): an entry was removed or the list cleared
   */
  constructor({ panel, items, clearButton, closeButton, toggles, anchors }, { openEntry, notify, changed = () => {} }) {
    this.panel = panel;
    this.items = items;
    this.clearButton = clearButton;
    this.toggles = toggles;
    this.anchors = anchors;
    this.openEntry = openEntry;
    this.notify = notify;
    this.changed = changed;
    // The control it was opened from, where focus goes back while that is
    // still to be seen (the start page's 更多…); else its anchor.
    /** @type {HTMLElement | null} */
    this.opener = null;
    closeButton.addEventListener("click", () => {
      this.close();
      this.returnFocus();
    });
    clearButton.addEventListener("click", () => this.clear());
    document.addEventListener("pointerdown", (event) => {
      if (this.panel.hidden) return;
      if ([panel, ...toggles].some((element) => element.contains(/** @type {Node} */ (event.target)))) return;
      this.close();
    });
  }

  isOpen() {
    return !this.panel.hidden;
  }

  // The quick button when the toolbar shows it, else the file-menu button.
  anchor() {
    const [quick, fallback] = this.anchors;
    return quick.getClientRects().length ? quick : fallback;
  }

  toggle() {
    if (this.isOpen()) this.close();
    else this.open();
  }

  // Takes focus: its first control that works while the list loads.
  open() {
    const focused = document.activeElement;
    this.opener = focused instanceof HTMLElement && focused !== document.body && !this.panel.contains(focused) ? focused : null;
    this.panel.hidden = false;
    for (const toggle of this.toggles) toggle.setAttribute("aria-expanded", "true");
    placePopover(this.panel, this.anchor());
    const loaded = this.load();
    focusFirst(this.panel);
    return loaded;
  }

  close() {
    this.panel.hidden = true;
    for (const toggle of this.toggles) toggle.setAttribute("aria-expanded", "false");
  }

  // Escape: an open panel closes and focus goes back to its button.
  closeAndReturnFocus() {
    if (!this.isOpen()) return;
    this.close();
    this.returnFocus();
  }

  returnFocus() {
    const opener = this.opener;
    this.opener = null;
    if (opener?.isConnected && opener.getClientRects().length) opener.focus();
    else this.anchor().focus();
  }

  message(text) {
    const p = document.createElement("p");
    p.className = "panel-empty";
    p.textContent = text;
    this.items.replaceChildren(p);
  }

  async load() {
    this.message("正在读取最近文档…");
    this.items.setAttribute("aria-busy", "true");
    // Nothing to clear until the list is known (nor ever in the browser).
    this.clearButton.disabled = true;
    try {
      if (!mode.desktop) {
        this.message("最近文档在桌面版中可用。浏览器不能重新读取本机文件。");
        return;
      }
      let entries;
      try {
        entries = (await Reader.recent()) ?? [];
      } catch {
        // The list cannot be read, but clearing it may still work.
        this.clearButton.disabled = false;
        this.message("最近文档暂不可用，请使用打开文件。");
        return;
      }
      this.clearButton.disabled = entries.length === 0;
      if (!entries.length) {
        this.message("还没有打开过文档。");
        return;
      }
      this.items.replaceChildren(...entries.map((entry) => this.row(entry)));
    } finally {
      this.items.removeAttribute("aria-busy");
    }
  }

  row(entry) {
    const row = document.createElement("div");
    row.className = "recent-row";
    const opened = formatTime(entry.openedAt ?? "");
    const open = recentFileButton(entry, "recent-file", entry.path + (opened ? ` · ${opened}` : ""));
    open.addEventListener("click", () => {
      this.close();
      this.openEntry(entry.path);
    });
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "icon-button";
    remove.setAttribute("aria-label", `移除记录 ${entry.name}`);
    remove.innerHTML = icon("close");
    remove.addEventListener("click", async () => {
      try {
        await Reader.removeRecent(entry.path);
      } catch {
        this.notify("无法移除记录。");
      }
      this.changed();
      await this.load();
    });
    row.append(open, remove);
    return row;
  }

  async clear() {
    if (!globalThis.confirm("清空最近文档记录？原文件和阅读进度会保留。")) return;
    try {
      await Reader.clearRecent();
    } catch {
      this.notify("无法清空记录。");
    }
    this.changed();
    await this.load();
  }
}

// An entry's open button: its name above a line about it (where it is),
// which says first when the file is gone; the path as tooltip. A missing
// file cannot be opened.
/**
 * @param {{ name: string, path: string, missing?: boolean }} entry
 * @param {string} className
 * @param {string} detail
 */
export function recentFileButton(entry, className, detail) {
  const open = document.createElement("button");
  open.type = "button";
  open.className = className;
  open.title = entry.path;
  open.disabled = Boolean(entry.missing);
  const name = document.createElement("strong");
  name.textContent = entry.name;
  const line = document.createElement("span");
  line.textContent = (entry.missing ? "文件不可访问 · " : "") + detail;
  open.append(name, line);
  return open;
}

/** @param {(id: string) => HTMLElement} $ */
export const recentPanelElements = ($) => ({
  panel: $("recent-panel"),
  items: $("recent-items"),
  clearButton: /** @type {HTMLButtonElement} */ ($("clear-recent")),
  closeButton: $("close-recent"),
  toggles: [$("recent-toggle"), $("quick-recent")],
  anchors: [$("quick-recent"), $("file-menu-toggle")],
});
