// How a document arrives and replaces the shown one, and the actions that
// bring one: open, reload, recent entries, a new document, the sample, the
// resource root.
import { Reader } from "../bridge/client.generated.js";
import { mode } from "../app/mode.js";
import { newRecord, restoredRecord, sampleRecord } from "./sample.js";

/** @typedef {import("./session.js").DocumentRecord} DocumentRecord */
/** @typedef {import("./session.js").DocumentKind} DocumentKind */

export class DocumentFlow {
  /**
   * @param {object} options
   * @param {import("./session.js").DocumentSession} options.session
   * @param {import("./document-view.js").DocumentView} options.view
   * @param {import("./editor-pane.js").EditorPane} options.editor
   * @param {import("../app/busy.js").BusyGuard} options.busy
   * @param {(message: string) => void} options.notify
   * @param {(message: string) => void} [options.announce] tells a screen reader, unseen
   * @param {object} options.hooks the other tools that follow the document
   * @param {() => void} options.hooks.leaving a different document is about to be shown
   * @param {(kind: DocumentKind) => void} options.hooks.presented
   * @param {() => void} options.hooks.applyOutline
   * @param {() => void} options.hooks.track
   * @param {() => void} options.hooks.restorePosition a different document was applied
   * @param {(headings: Array<{ id: string, text: string, level: number }>) => void} options.hooks.headings
   * @param {(count: number | null) => void} options.hooks.words null while counting
   * @param {() => void} options.hooks.rendered after the first screen and after the whole render
   * @param {() => void} options.hooks.dirtyChanged after every setDirty
   * @param {() => void} options.hooks.startEditing for a new document
   */
  constructor({ session, view, editor, busy, notify, announce = () => {}, hooks }) {
    this.session = session;
    this.view = view;
    this.editor = editor;
    this.busy = busy;
    this.notify = notify;
    this.announce = announce;
    this.hooks = hooks;
    // The shown document's headings, as the last render found them.
    /** @type {Array<{ id: string, text: string, level: number }>} */
    this.headings = [];
  }

  /** @param {DocumentRecord | null} d @param {DocumentKind} kind @param {boolean} [keepView] */
  applyDocument(d, kind, keepView = false) {
    if (!d) return;
    const { session } = this;
    if (kind === "native" && (session.showsAlready(d) || !session.acceptsRevision(d))) return;
    const same = session.isSameDocument(d, kind);

    // A save is on its way: its answer settles the editor, this only records
    // what the disk holds now.
    if (kind === "native" && session.saving !== null) {
      session.recordDuringSave(d);
      // The backend hears the state with the save's answer: what its
      // question put off waits for the page to have that answer, or the
      // next document could arrive while this one is still being saved.
      this.setDirty(session.differsFromDocument(), false, false);
      this.render();
      return;
    }
    // Unsaved edits are never replaced by a newer disk version: it waits
    // behind the conflict bar.
    if (session.dirty && kind === "native" && same && !d.replaceDraft && d.markdown !== session.workingCopy) {
      session.holdBack(d);
      return;
    }

    if (!same) this.hooks.leaving();
    const keep = same && keepView;
    const scrollTop = keep ? this.view.scrollTop : 0;

    session.show(d, kind);
    this.editor.setText(session.workingCopy, keep);
    this.setDirty(false);
    this.render();

    this.hooks.presented(kind);
    this.view.present();
    this.hooks.applyOutline();
    this.view.scrollTop = scrollTop;
    this.hooks.track();
    if (!same) {
      this.hooks.restorePosition();
      this.announce(`已打开 ${d.name}`);
    }
    if (d.error) this.notify(d.error);
  }

  // The user typed: the working copy follows the editor.
  /** @param {string | (() => string)} text @param {number} [length] */
  edited(text, length) {
    this.session.setWorkingCopy(text, length);
    this.setDirty(this.session.differsFromDocument());
  }

  // A restored draft: a new document whose text is the draft's, unsaved.
  /** @param {{ id: string, name: string, markdown: string, updatedAt?: string }} draft */
  showRestoredDraft(draft) {
    this.applyDocument(restoredRecord(draft), "new");
    this.session.setWorkingCopy(draft.markdown);
    this.editor.setText(draft.markdown, false);
    this.setDirty(true, true);
    this.render();
    this.hooks.startEditing();
  }

  // The page started again over a document whose unsaved edits its draft
  // holds (the page's process had ended): the edits come back, unsaved.
  /** @param {string} markdown */
  resumeEdits(markdown) {
    this.session.setWorkingCopy(markdown);
    this.editor.setText(markdown, false);
    this.setDirty(this.session.differsFromDocument());
    this.render();
  }

  // Renders the working copy of the shown document; what the render brings
  // comes back to rendered().
  render() {
    return this.view.render(this.session.document, this.session.workingCopy, (update) => this.rendered(update));
  }

  // Renders now what the editor holds and resolves once the article has all
  // of it: printing must not miss the last keystrokes.
  async renderNow() {
    this.editor.cancelRender();
    const handle = this.render();
    if (handle && !handle.result) await handle.done;
  }

  /** @param {{ stage?: string, headings?: Array<{ id: string, text: string, level: number }>, words?: number | null }} update */
  rendered({ stage, headings, words }) {
    if (headings) {
      this.headings = headings;
      this.hooks.headings(headings);
    }
    if (words !== undefined) this.hooks.words(words);
    if (stage === "first-screen" || stage === "done") this.hooks.rendered();
  }

  /** @param {boolean} flag @param {boolean} [force] @param {boolean} [report] */
  setDirty(flag, force = false, report = true) {
    this.session.setDirty(flag, force, report);
    this.hooks.dirtyChanged();
  }

  // Runs a backend call that may bring a document, inside the busy guard and
  // after the backend has heard the latest dirty state.
  /** @param {() => Promise<DocumentRecord | null>} load */
  fetchInGuard(load) {
    return this.busy.run(async () => {
      await this.session.dirtyReported();
      const d = await load();
      if (d) this.applyDocument(d, "native");
    });
  }

  /** @param {() => void} pickLocalFile the browser's own way to a file */
  openDocument(pickLocalFile) {
    if (this.busy.active) return;
    if (!mode.desktop) {
      pickLocalFile();
      return;
    }
    this.fetchInGuard(() => Reader.open());
  }

  reloadDocument() {
    if (!this.session.hasDocument() || this.session.kind !== "native") return;
    this.busy.run(async () => {
      await this.session.dirtyReported();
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
    this.replaceLocally(
      "当前文档尚未保存，是否放弃修改并新建？",
      (key) => {
        this.applyDocument(newRecord(key), "new");
        this.hooks.startEditing();
      },
      { afterSave: "new" },
    );
  }

  openSample() {
    this.replaceLocally(
      "当前文档尚未保存，是否放弃修改？",
      (key) => this.applyDocument(sampleRecord(key), "sample"),
      { guarded: false, failure: "无法打开示例，请重试。" },
    );
  }

  // Replaces the shown document by one the page makes, once the unsaved
  // edits may go; show(recoveryKey) applies it. afterSave: the command that
  // carries on when the user chose to save the edits first.
  /**
   * @param {string} question
   * @param {(recoveryKey: string) => void} show
   * @param {{ guarded?: boolean, failure?: string, afterSave?: string }} [options]
   */
  replaceLocally(question, show, { guarded = true, failure = "", afterSave = "" } = {}) {
    if (!mode.desktop) {
      if (this.session.dirty && !globalThis.confirm(question)) return Promise.resolve();
      show("");
      return Promise.resolve();
    }
    const replace = async () => {
      await this.session.dirtyReported();
      if (!(await Reader.reset(afterSave))) return;
      show(await Reader.recoveryKey());
    };
    if (guarded) return this.busy.run(replace);
    return replace().catch(() => this.notify(failure));
  }

  // A document shown earlier in this session, for back and forward: true
  // once it is shown (not when the user kept unsaved edits, nor on failure,
  // which the busy guard shows).
  /** @param {string} path */
  async openVisited(path) {
    let shown = false;
    await this.busy.run(async () => {
      await this.session.dirtyReported();
      const d = await Reader.openVisited(path);
      if (!d) return;
      this.applyDocument(d, "native");
      shown = true;
    });
    return shown;
  }

  /** @param {string} path */
  openRecent(path) {
    this.fetchInGuard(() => Reader.openRecent(path));
  }

  // The resource root can widen to a folder above the document, for this run.
  /** @param {boolean} choose */
  changeResourceRoot(choose) {
    const { session } = this;
    if (!mode.desktop || !session.hasDocument() || session.kind !== "native") return;
    this.busy.run(async () => {
      const d = await (choose ? Reader.chooseResourceRoot() : Reader.resetResourceRoot());
      if (!d || !session.document || d.path !== session.document.path) return;
      session.update({ assetBase: d.assetBase, resourceRoot: d.resourceRoot });
      this.render();
      this.notify(choose ? "已设置文档根目录，仅在本次运行中有效。" : "已恢复到当前文档目录。");
    });
  }
}
