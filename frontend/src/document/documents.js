// How a document arrives and replaces the shown one, and the actions that
// bring one: open, reload, recent entries, a new document, the sample, the
// resource root.
import { Reader } from "../bridge/client.generated.js";
import { newRecord, restoredRecord, sampleRecord } from "./sample.js";
import { mode, state } from "../app/mode.js";

export class DocumentFlow {
  // view: DocumentView; busy: BusyGuard; refreshChrome(); hooks: functions of
  // the other tools that follow the document: leaving(), presented(kind),
  // applyOutline(), track(), restorePosition() (a different document was
  // applied), and for what a render brings headings(list), words(count or
  // null while counting) and rendered(), after the first screen and after
  // the whole render; dirtyChanged() after every setDirty; startEditing()
  // for a new document.
  constructor({ view, editor, busy, notify, refreshChrome, hooks }) {
    Object.assign(this, { view, editor, busy, notify, refreshChrome });
    this.hooks = hooks;
  }

  applyDocument(d, kind, keepView = false) {
    if (!d) return;
    if (kind === "native") {
      const shown = state.document;
      const unchanged =
        shown &&
        state.kind === "native" &&
        shown.path === d.path &&
        shown.revision === d.revision &&
        !state.pendingDisk &&
        state.savingText === null;
      if (unchanged || d.revision < state.highestRevision) return;
      state.highestRevision = d.revision;
    }
    const same = state.document !== null && state.document.path === d.path && state.kind === kind;

    // A save is on its way: its answer settles the editor, this only records
    // what the disk holds now.
    if (kind === "native" && state.savingText !== null) {
      state.document = d;
      state.kind = "native";
      if (d.markdown === state.savingText) {
        state.baseRevision = d.revision;
        state.pendingDisk = null;
      } else {
        state.pendingDisk = d;
      }
      this.setDirty(state.workingCopy !== d.markdown, true);
      this.render();
      return;
    }
    // Unsaved edits are never replaced by a newer disk version: it waits
    // behind the conflict bar.
    if (state.dirty && kind === "native" && same && !d.replaceDraft && d.markdown !== state.workingCopy) {
      state.pendingDisk = d;
      this.refreshChrome();
      return;
    }

    if (!same) this.hooks.leaving();
    const keep = same && keepView;
    const scrollTop = keep ? this.view.scrollTop : 0;

    state.document = d;
    state.kind = kind;
    state.workingCopy = d.markdown;
    state.baseRevision = d.revision;
    state.pendingDisk = null;
    this.editor.setText(state.workingCopy, keep);
    this.setDirty(false);
    this.render();

    this.hooks.presented(kind);
    this.view.present();
    this.refreshChrome();
    this.hooks.applyOutline();
    this.view.scrollTop = scrollTop;
    this.hooks.track();
    if (!same) this.hooks.restorePosition();
    if (d.error) this.notify(d.error);
  }

  // The user typed: the working copy follows the editor.
  edited(text) {
    state.workingCopy = text;
    this.setDirty(text !== state.document.markdown);
  }

  // A restored draft: a new document whose text is the draft's, unsaved.
  showRestoredDraft(draft) {
    this.applyDocument(restoredRecord(draft), "new");
    state.workingCopy = draft.markdown;
    this.editor.setText(draft.markdown, false);
    this.setDirty(true, true);
    this.render();
    this.hooks.startEditing();
  }

  // Renders the working copy of the shown document; what the render brings
  // comes back to rendered().
  render() {
    return this.view.render(state.document, state.workingCopy, (update) => this.rendered(update));
  }

  // Renders now what the editor holds and resolves once the article has all
  // of it: printing must not miss the last keystrokes.
  async renderNow() {
    this.editor.cancelRender();
    const handle = this.render();
    if (handle && !handle.result) await handle.done;
  }

  rendered({ stage, headings, words }) {
    if (headings) {
      state.headings = headings;
      this.hooks.headings(headings);
    }
    if (words !== undefined) {
      if (words !== null) state.wordCount = words;
      this.hooks.words(words);
    }
    if (stage === "first-screen" || stage === "done") this.hooks.rendered();
  }

  // Tells the backend in order, so its questions about unsaved edits see the
  // page's latest state.
  setDirty(flag, force = false) {
    const changed = state.dirty !== flag;
    state.dirty = flag;
    if (mode.desktop && (changed || force)) {
      const previous = state.setDirtyChain;
      state.setDirtyChain = previous
        .catch(() => {})
        .then(() => Reader.setDirty(flag))
        .catch(() => {});
    }
    this.refreshChrome();
    this.hooks.dirtyChanged();
  }

  // Runs a backend call that may bring a document, inside the busy guard and
  // after the backend has heard the latest dirty state.
  fetchInGuard(load, then = () => {}) {
    return this.busy.run(async () => {
      await state.setDirtyChain;
      const d = await load();
      if (d) {
        this.applyDocument(d, "native");
        then(d);
      }
    });
  }

  openDocument(pickLocalFile) {
    if (state.busy) return;
    if (!mode.desktop) {
      pickLocalFile();
      return;
    }
    this.fetchInGuard(() => Reader.open());
  }

  reloadDocument() {
    if (!state.document || state.kind !== "native") return;
    this.busy.run(async () => {
      await state.setDirtyChain;
      const d = await Reader.reload();
      if (!d) return;
      this.setDirty(false);
      this.applyDocument(d, "native", true);
      this.notify("已重新读取文件。");
    });
  }

  // A new, empty document in the editor. The backend asks about unsaved
  // edits itself; the browser asks here.
  newDocument() {
    this.replaceLocally("当前文档尚未保存，是否放弃修改并新建？", (key) => {
      this.applyDocument(newRecord(key), "new");
      this.hooks.startEditing();
    });
  }

  openSample() {
    this.replaceLocally(
      "当前文档尚未保存，是否放弃修改？",
      (key) => this.applyDocument(sampleRecord(key), "sample"),
      { guarded: false, failure: "无法打开示例，请重试。" },
    );
  }

  // Replaces the shown document by one the page makes, once the unsaved
  // edits may go; show(recoveryKey) applies it.
  replaceLocally(question, show, { guarded = true, failure } = {}) {
    if (!mode.desktop) {
      if (state.dirty && !globalThis.confirm(question)) return Promise.resolve();
      show("");
      return Promise.resolve();
    }
    const replace = async () => {
      await state.setDirtyChain;
      if (!(await Reader.reset())) return;
      show(await Reader.recoveryKey());
    };
    if (guarded) return this.busy.run(replace);
    return replace().catch(() => this.notify(failure));
  }

  openRecent(path) {
    this.fetchInGuard(() => Reader.openRecent(path));
  }

  // The resource root can widen to a folder above the document, for this run.
  changeResourceRoot(choose) {
    if (!mode.desktop || !state.document || state.kind !== "native") return;
    this.busy.run(async () => {
      const d = await (choose ? Reader.chooseResourceRoot() : Reader.resetResourceRoot());
      if (!d || !state.document || d.path !== state.document.path) return;
      state.document = { ...state.document, assetBase: d.assetBase, resourceRoot: d.resourceRoot };
      this.render();
      this.refreshChrome();
      this.notify(choose ? "已设置文档根目录，仅在本次运行中有效。" : "已恢复到当前文档目录。");
    });
  }
}
