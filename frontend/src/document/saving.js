// Saving the working copy, and the conflict bar that holds a newer disk
// version back while the user's edits are unsaved. Owns #save-file,
// #save-as, #conflict-bar, #load-disk and #conflict-save-as.
import { Reader } from "../bridge/client.generated.js";
import { mode, state } from "../app/mode.js";

// A downloaded copy keeps the name and takes the Markdown extension:
// notes.markdown → notes.md, README → README.md.
export function downloadName(name) {
  const dot = name.lastIndexOf(".");
  return `${dot === -1 ? name : name.slice(0, dot)}.md`;
}

export const URL_RELEASE_MS = 1000;

export class Saving {
  // documents: DocumentFlow; busy: BusyGuard.
  constructor({ saveFile, saveAs, bar, loadDisk, conflictSaveAs, documents, busy, notify }) {
    Object.assign(this, { saveFile, bar, documents, busy, notify });
    saveFile.addEventListener("click", () => this.save(false));
    saveAs.addEventListener("click", () => this.save(true));
    conflictSaveAs.addEventListener("click", () => this.save(true));
    loadDisk.addEventListener("click", () => this.loadDiskVersion());
  }

  // The conflict bar shows exactly while a disk version is held back.
  refresh() {
    this.bar.hidden = !state.pendingDisk;
    this.saveFile.title = mode.desktop
      ? `保存（${mode.glyph} S）`
      : `下载 Markdown 副本（${mode.glyph} S）`;
  }

  save(saveAs = false) {
    if (!state.document || state.busy) return Promise.resolve();
    if (!mode.desktop) {
      this.download();
      return Promise.resolve();
    }
    return this.busy.run(async () => {
      try {
        await this.saveInApp(saveAs);
      } finally {
        state.savingText = null;
      }
    });
  }

  async saveInApp(saveAs) {
    const { documents } = this;
    // The backend hears the dirty state before it shows any dialog.
    await state.setDirtyChain;
    const text = state.workingCopy;
    state.savingText = text;
    const askForPlace = saveAs || !state.document.path;
    const result = await Reader.save(text, state.baseRevision, askForPlace);
    if (!result) return;

    // A newer version arrived while saving and was recorded on its way in.
    if (result.revision < state.highestRevision) {
      documents.setDirty(state.workingCopy !== state.document.markdown, true);
      this.notify(state.pendingDisk ? "文件已在外部再次更新，当前修改已保留。" : "已保存，并载入了文件的最新版本。");
      return;
    }

    state.document = result;
    state.kind = "native";
    if (result.markdown === text) state.baseRevision = result.revision;
    state.highestRevision = Math.max(state.highestRevision, result.revision);
    state.pendingDisk = result.markdown === text ? null : result;
    // Whatever was typed during the save stays in the editor.
    documents.setDirty(state.workingCopy !== result.markdown, true);
    documents.render();

    if (state.pendingDisk) this.notify("文件在保存时又被外部修改，你的草稿已保留。");
    else if (state.dirty) this.notify("已保存，后续输入尚未保存。");
    else this.notify("已保存。");
  }

  // Browser preview mode cannot write the file back: the working copy is
  // downloaded instead.
  download() {
    const blob = new Blob([state.workingCopy], { type: "text/markdown;charset=utf-8" });
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = downloadName(state.document.name);
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), URL_RELEASE_MS);
    state.document = { ...state.document, markdown: state.workingCopy };
    this.documents.setDirty(false);
    this.notify("已下载 Markdown 副本；浏览器无法直接覆盖原文件。");
  }

  loadDiskVersion() {
    const disk = state.pendingDisk;
    if (!disk) return;
    if (!globalThis.confirm("加载磁盘版本将放弃当前未保存的修改，是否继续？")) return;
    // Still pending while it is applied, so that it counts as news even when
    // a save's answer already made it the current document.
    this.documents.setDirty(false);
    this.documents.applyDocument(disk, "native", true);
  }
}
