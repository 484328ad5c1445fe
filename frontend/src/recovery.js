// The recovery panel lists the drafts of unsaved edits that the backend keeps
// (desktop mode), and the banner tells about them at start-up. Owns
// #recovery-panel and #recovery-banner.
import { Reader, available } from "./bridge/client.generated.js";
import { focusFirst, placePopover } from "./panels.js";
import { mode, state } from "./state.js";

export class Recovery {
  constructor({ panel, items, closeButton, banner, count, openButton, dismissButton, present, closePanels, notify }) {
    Object.assign(this, { panel, items, banner, count, notify });
    // present(): opens this panel as a floating panel, closing the others
    // (it calls open below); closePanels(returnFocus).
    this.present = present;
    closeButton.addEventListener("click", () => closePanels(true));
    openButton.addEventListener("click", () => this.openPanel());
    dismissButton.addEventListener("click", () => {
      this.banner.hidden = true;
    });
  }

  isOpen() {
    return !this.panel.hidden;
  }

  open(anchor) {
    this.panel.hidden = false;
    placePopover(this.panel, anchor);
    focusFirst(this.panel);
  }

  close() {
    this.panel.hidden = true;
  }

  // The drafts other than the one of the document being edited.
  async drafts() {
    const all = (await Reader.recoveryDrafts()) ?? [];
    const own = state.document?.recoveryKey;
    return all.filter((draft) => !own || draft.id !== own);
  }

  async refreshBanner() {
    // A build without drafts has nothing to announce at start-up.
    if (!available(Reader.recoveryDrafts)) return;
    try {
      const drafts = await this.drafts();
      this.banner.hidden = drafts.length === 0;
      this.count.textContent = `发现 ${drafts.length} 份未保存的恢复副本`;
    } catch {
      this.notify("无法读取恢复副本，请在文件菜单中重试。");
    }
  }

  message(text) {
    const p = document.createElement("p");
    p.className = "panel-empty";
    p.textContent = text;
    this.items.replaceChildren(p);
  }

  async openPanel() {
    this.present();
    this.message("正在读取…");
    let drafts;
    try {
      drafts = await this.drafts();
    } catch {
      this.message("恢复副本暂不可用，请稍后重试。");
      return;
    }
    if (!drafts.length) {
      this.message("没有待恢复草稿。当前编辑内容会自动保留独立恢复副本。");
      return;
    }
    this.items.replaceChildren(...drafts.map((draft) => this.row(draft)));
  }

  row(draft) {
    const row = document.createElement("div");
    row.className = "recovery-row";
    const name = document.createElement("strong");
    name.textContent = draft.name;
    const meta = document.createElement("p");
    if (draft.error) {
      meta.textContent = draft.error;
    } else {
      const when = draft.updatedAt ? new Date(draft.updatedAt).toLocaleString() : "";
      meta.textContent = `${when} · ${draft.originalPath || "未命名文档"}`;
    }
    row.append(name, meta);
    return row;
  }
}
