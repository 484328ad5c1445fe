// Recovery drafts (desktop mode): the backend keeps a copy of unsaved edits
// in sync while the user types, the banner tells about drafts left by an
// earlier run, and the panel restores or deletes them. Owns #recovery-panel,
// #recovery-banner and #recovery-state.
import { Reader } from "../bridge/client.generated.js";
import { focusFirst, placePopover } from "../chrome/panels.js";
import { mode } from "../app/mode.js";
import { formatTime } from "../app/time.js";
import { setText } from "../app/dom.js";

export const SYNC_DELAY_MS = 500;

export class Recovery {
  /**
   * @param {ReturnType<typeof recoveryElements>} elements
   * @param {object} options
   * @param {import("./session.js").DocumentSession} options.session
   * @param {() => void} options.present opens this panel as a floating panel, closing the
   *   others (it calls open below)
   * @param {(returnFocus: boolean) => void} options.closePanels
   * @param {(draft: object) => void} options.restored shows a restored draft as a new,
   *   unsaved document in the editor
   * @param {import("../app/busy.js").BusyGuard} options.busy
   * @param {(message: string) => void} options.notify
   */
  constructor(
    { panel, items, closeButton, banner, count, openButton, dismissButton, status },
    { session, present, closePanels, restored, busy, notify },
  ) {
    this.panel = panel;
    this.items = items;
    this.banner = banner;
    this.count = count;
    this.status = status;
    this.session = session;
    this.present = present;
    this.closePanels = closePanels;
    this.restored = restored;
    this.busy = busy;
    this.notify = notify;
    this.timer = null;
    // The draft writes on their way, one after another.
    /** @type {Promise<unknown>} */
    this.chain = Promise.resolve();
    // The keys whose draft this page has written or taken over: only these
    // have a draft to remove once the document is clean again. A document
    // just opened has none, and its key is new.
    /** @type {Set<string>} */
    this.drafted = new Set();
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
    if (!mode.desktop || !this.session.document?.recoveryKey) return;
    setText(this.status, this.session.dirty ? "正在准备恢复副本…" : "");
    this.timer = setTimeout(() => this.flush(), SYNC_DELAY_MS);
  }

  // Sends the working copy now, after the syncs already on their way; the
  // answer shows only while the document and its text are still the ones
  // sent.
  flush() {
    clearTimeout(this.timer);
    this.timer = null;
    const { session } = this;
    const key = session.document?.recoveryKey;
    if (!mode.desktop || !key) return this.chain;
    const { name } = session.document;
    const text = session.workingCopy;
    const dirty = session.dirty;
    const sameKey = () => session.document?.recoveryKey === key;
    if (!dirty && !this.drafted.delete(key)) return this.chain;
    if (dirty) this.drafted.add(key);
    this.chain = this.chain
      .catch(() => {})
      // A clean document's draft is only removed: its text, as long as
      // the whole document, stays on the page.
      .then(() => Reader.syncRecovery(key, name, dirty ? text : "", dirty))
      .then(
        () => {
          if (sameKey() && session.workingCopy === text) this.status.textContent = dirty ? "恢复副本已更新" : "";
        },
        () => {
          if (sameKey()) this.status.textContent = "恢复副本写入失败，请及时保存";
        },
      );
    return this.chain;
  }

  // The drafts other than the ones this page keeps.
  async drafts() {
    const all = (await Reader.recoveryDrafts()) ?? [];
    return all.filter((draft) => !this.drafted.has(draft.id));
  }

  // The page started again over the shown document (its process had
  // ended), and this is the draft of the active key: when it is the shown
  // document's, the draft is this page's from now on, and its text is given
  // back when it holds edits (null otherwise).
  /**
   * @param {{ recoveryKey: string, markdown: string }} shown
   * @param {{ id: string, markdown: string } | null} draft
   * @returns {string | null}
   */
  takeOver(shown, draft) {
    if (!draft || draft.id !== shown.recoveryKey) return null;
    this.drafted.add(draft.id);
    return draft.markdown === shown.markdown ? null : draft.markdown;
  }

  async refreshBanner() {
    // The browser preview keeps no drafts.
    if (!mode.desktop) return;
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
      const when = formatTime(draft.updatedAt ?? "");
      meta.textContent = `${when ? `${when} · ` : ""}${draft.originalPath || "未命名文档"}`;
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
      await this.session.dirtyReported();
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

/** @param {(id: string) => HTMLElement} $ */
export const recoveryElements = ($) => ({
  panel: $("recovery-panel"),
  items: $("recovery-items"),
  closeButton: $("recovery-close"),
  banner: $("recovery-banner"),
  count: $("recovery-count"),
  openButton: $("recovery-open"),
  dismissButton: $("recovery-dismiss"),
  status: $("recovery-state"),
});
