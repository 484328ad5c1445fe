// How a document arrives and replaces the shown one, and the backend's file
// actions that bring one: open, reload, recent entries, the resource root.
import { Reader } from "./bridge/client.generated.js";
import { mode, state } from "./state.js";

export class DocumentFlow {
  // view: DocumentView; busy: BusyGuard; refreshChrome(); hooks: functions of
  // the other tools that follow the document: leaving(), presented(kind),
  // applyOutline(), track(), restorePosition() (a different document was
  // applied), and for what a render brings codeWrap(),
  // headings(list), words(count or null while counting) and rendered(),
  // after the first screen and after the whole render.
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

  // Renders the working copy of the shown document; what the render brings
  // comes back to rendered().
  render() {
    return this.view.render(state.document, state.workingCopy, (update) => this.rendered(update));
  }

  rendered({ stage, headings, words }) {
    if (stage === "done") this.hooks.codeWrap();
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
