// Saving the working copy, and the conflict bar that holds a newer disk
// version back while the user's edits are unsaved. Owns #save-file,
// #save-as, #conflict-bar, #show-diff, #load-disk and #conflict-save-as.
import { Reader } from "../bridge/client.generated.js";
import { mode } from "../app/mode.js";
import { setTitle } from "../app/dom.js";
import { nameWithoutExtension } from "./kinds.js";

// A downloaded copy keeps the name and takes the Markdown extension:
// notes.markdown → notes.md, README → README.md.
/** @param {string} name */
export const downloadName = (name) => `${nameWithoutExtension(name)}.md`;

export const URL_RELEASE_MS = 1000;

export class Saving {
  /**
   * @param {ReturnType<typeof savingElements>} elements
   * @param {object} options
   * @param {import("./session.js").DocumentSession} options.session
   * @param {import("./documents.js").DocumentFlow} options.documents
   * @param {import("../app/busy.js").BusyGuard} options.busy
   * @param {(message: string) => void} options.notify
   * @param {{ show(disk: string, mine: string): void, hide(): void }} options.diff
   *   the comparison of the held-back version with the working copy
   */
  constructor({ saveFile, saveAs, bar, showDiff, loadDisk, conflictSaveAs }, { session, documents, busy, notify, diff }) {
    this.saveFile = saveFile;
    this.bar = bar;
    this.session = session;
    this.documents = documents;
    this.busy = busy;
    this.notify = notify;
    this.diff = diff;
    showDiff.addEventListener("click", () => this.showDiff());
    saveFile.addEventListener("click", () => this.save(false));
    saveAs.addEventListener("click", () => this.save(true));
    conflictSaveAs.addEventListener("click", () => this.save(true));
    loadDisk.addEventListener("click", () => this.loadDiskVersion());
  }

  // The conflict bar shows exactly while a disk version is held back.
  refresh() {
    this.bar.hidden = !this.session.pendingDisk;
    if (!this.session.pendingDisk) this.diff.hide();
    setTitle(this.saveFile, mode.desktop ? `保存（${mode.glyph} S）` : `下载 Markdown 副本（${mode.glyph} S）`);
  }

  save(saveAs = false) {
    if (!this.session.hasDocument() || this.busy.active) return Promise.resolve();
    if (!mode.desktop) {
      this.download();
      return Promise.resolve();
    }
    return this.busy.run(async () => {
      try {
        await this.saveInApp(saveAs);
      } finally {
        this.session.endSave();
      }
    });
  }

  /** @param {boolean} saveAs */
  async saveInApp(saveAs) {
    const { documents, session } = this;
    // The backend hears the dirty state before it shows any dialog.
    await session.dirtyReported();
    const text = session.workingCopy;
    session.beginSave(text);
    const askForPlace = saveAs || !session.document.path;
    const result = await Reader.save(text, session.baseRevision, askForPlace);
    if (!result) return;

    // A newer version arrived while saving and was recorded on its way in.
    if (!session.acceptsRevision(result)) {
      documents.setDirty(session.differsFromDocument(), true);
      this.notify(session.pendingDisk ? "文件已在外部再次更新，当前修改已保留。" : "已保存，并载入了文件的最新版本。");
      return;
    }

    session.saved(result, text);
    // Whatever was typed during the save stays in the editor.
    documents.setDirty(session.differsFromDocument(), true);
    documents.render();

    if (session.pendingDisk) this.notify("文件在保存时又被外部修改，你的草稿已保留。");
    else if (session.dirty) this.notify("已保存，后续输入尚未保存。");
    else this.notify("已保存。");
  }

  // Browser preview mode cannot write the file back: the working copy is
  // downloaded instead.
  download() {
    const { session } = this;
    const blob = new Blob([session.workingCopy], { type: "text/markdown;charset=utf-8" });
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = downloadName(session.document.name);
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), URL_RELEASE_MS);
    session.update({ markdown: session.workingCopy });
    this.documents.setDirty(false);
    this.notify("已下载 Markdown 副本；浏览器无法直接覆盖原文件。");
  }

  showDiff() {
    const disk = this.session.pendingDisk;
    if (disk) this.diff.show(disk.markdown, this.session.workingCopy);
  }

  loadDiskVersion() {
    const disk = this.session.pendingDisk;
    if (!disk) return;
    if (!globalThis.confirm("加载磁盘版本将放弃当前未保存的修改，是否继续？")) return;
    // Still pending while it is applied, so that it counts as news even when
    // a save's answer already made it the current document.
    this.documents.setDirty(false);
    this.documents.applyDocument(disk, "native", true);
  }
}

/** @param {(id: string) => HTMLElement} $ */
export const savingElements = ($) => ({
  saveFile: $("save-file"),
  saveAs: $("save-as"),
  bar: $("conflict-bar"),
  showDiff: $("show-diff"),
  loadDisk: $("load-disk"),
  conflictSaveAs: $("conflict-save-as"),
});
