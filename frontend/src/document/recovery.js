// Recovery drafts (desktop mode): the backend keeps a copy of unsaved edits
// in sync while the user types, the banner tells about drafts left by an
// earlier run, and the panel restores or deletes them. Owns #recovery-panel,
// #recovery-banner and #recovery-state.
import { Reader, available } from "../bridge/client.generated.js";
import { focusFirst, placePopover } from "../chrome/panels.js";
import { mode, state } from "../app/mode.js";

export const SYNC_DELAY_MS = 500;

export class Recovery {
  // present(): opens this panel as a floating panel, closing the others (it
  // calls open below); closePanels(returnFocus); restored(draft): shows a
  // restored draft as a new, unsaved document in the editor.
  constructor({
    panel,
    items,
    closeButton,
    banner,
    count,
    openButton,
    dismissButton,
    status,
    present,
    closePanels,
    restored,
    busy,
    notify,
  }) {
    Object.assign(this, { panel, items, banner, count, status, notify, busy, restored, closePanels });
    this.present = present;
    this.timer = null;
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

  // After every change of the dirty state: the draft follows half a second
  // later.
  scheduleSync() {
    clearTimeout(this.timer);
    this.timer = null;
    if (!mode.desktop || !state.document?.recoveryKey) return;
    this.status.textContent = state.dirty ? "正在准备恢复副本…" : "";
    this.timer = setTimeout(() => this.flush(), SYNC_DELAY_MS);
  }

  // Sends the working copy now, after the syncs already on their way; the
  // answer shows only while the document and its text are still the ones
  // sent.
  flush() {
    clearTimeout(this.timer);
    this.timer = null;
    const key = state.document?.recoveryKey;
    if (!mode.desktop || !key) return state.recoveryChain;
    const { name } = state.document;
    const text = state.workingCopy;
    const dirty = state.dirty;
    const sameKey = () => state.document?.recoveryKey === key;
    state.recoveryChain = state.recoveryChain
      .catch(() => {})
      // A clean document's draft is only removed: its text, as long as
      // the whole document, stays on the page.
      .then(() => Reader.syncRecovery(key, name, dirty ? text : "", dirty))
      .then(
        () => {
          if (sameKey() && state.workingCopy === text) this.status.textContent = dirty ? "恢复副本已更新" : "";
        },
        () => {
          if (sameKey()) this.status.textContent = "恢复副本写入失败，请及时保存";
        },
      );
    return state.recoveryChain;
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
    const restore = document.createElement("button");
    restore.type = "button";
    restore.className = "secondary-button";
    restore.textContent = "恢复";
    restore.disabled = Boolean(draft.error);
    restore.addEventListener("click", () => this.restore(draft));
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "text-button";
    remove.textContent = "删除副本";
    remove.addEventListener("click", () => this.remove(draft));
    row.append(name, meta, restore, remove);
    return row;
  }

  // The draft opens as a new document, unsaved, so that saving it asks for
  // a place and never overwrites the original by itself.
  restore(draft) {
    return this.busy.run(async () => {
      await state.setDirtyChain;
      const found = await Reader.restoreRecovery(draft.id);
      if (!found) return;
      this.restored(found);
      this.closePanels(false);
      await this.flush();
      await this.refreshBanner();
      this.notify("已恢复为未保存文档，请选择保存位置。");
    });
  }

  async remove(draft) {
    if (!globalThis.confirm(`删除“${draft.name}”的恢复副本？此操作不删除原文件。`)) return;
    try {
      await Reader.deleteRecovery(draft.id);
    } catch {
      this.notify("无法删除恢复副本。");
      return;
    }
    await this.openPanel();
    await this.refreshBanner();
  }
}
