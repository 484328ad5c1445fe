// The shown document and the page's working copy of it: what the backend
// last published, what the user typed, whether that is saved, the newest
// revision seen and the disk version held back behind the conflict bar.
// Every change goes through a method here and is announced to the listeners.

/**
 * @typedef {object} DocumentRecord
 * @property {string} name
 * @property {string} path
 * @property {string} markdown
 * @property {string} updatedAt
 * @property {number} revision
 * @property {string} assetBase
 * @property {string} resourceRoot
 * @property {boolean} watching
 * @property {string} error
 * @property {boolean} replaceDraft
 * @property {string} recoveryKey
 */

/** @typedef {"sample" | "new" | "native" | "browser"} DocumentKind */

export class DocumentSession {
  /** @type {DocumentRecord | null} */
  #document = null;
  /** @type {DocumentKind} */
  #kind = "sample";
  // The working copy, or a function that gives it: the editor's text is
  // made into one string only when something reads it.
  /** @type {string | (() => string)} */
  #workingCopy = "";
  #workingLength = 0;
  #dirty = false;
  #baseRevision = 0;
  #highestRevision = -1;
  /** @type {DocumentRecord | null} */
  #pendingDisk = null;
  /** @type {string | null} */
  #saving = null;
  /** @type {Promise<unknown>} */
  #dirtyReported = Promise.resolve();
  /** @type {Array<() => void>} */
  #listeners = [];

  /**
   * @param {{ reportDirty?: ((dirty: boolean) => Promise<unknown>) | null }} options
   *   reportDirty tells the backend, when there is one, whether edits are unsaved.
   */
  constructor({ reportDirty = null } = {}) {
    this.reportDirty = reportDirty;
  }

  get document() {
    return this.#document;
  }

  get kind() {
    return this.#kind;
  }

  get workingCopy() {
    if (typeof this.#workingCopy === "function") this.#workingCopy = this.#workingCopy();
    return this.#workingCopy;
  }

  get dirty() {
    return this.#dirty;
  }

  // The revision the working copy was based on: a save names it.
  get baseRevision() {
    return this.#baseRevision;
  }

  // A newer disk version that waits while the edits are unsaved.
  get pendingDisk() {
    return this.#pendingDisk;
  }

  // The text of the save on its way, or null.
  get saving() {
    return this.#saving;
  }

  hasDocument() {
    return this.#document !== null;
  }

  /** @param {() => void} listener called after every change */
  onChange(listener) {
    this.#listeners.push(listener);
  }

  #announce() {
    if (!this.#document) return;
    for (const listener of this.#listeners) listener();
  }

  // The revision rule: a published version older than the newest seen is
  // stale and ignored; any other is recorded as the newest.
  /** @param {DocumentRecord} d */
  acceptsRevision(d) {
    if (d.revision < this.#highestRevision) return false;
    this.#highestRevision = d.revision;
    return true;
  }

  // Whether d is what is shown already, with nothing held back or saving.
  /** @param {DocumentRecord} d */
  showsAlready(d) {
    const shown = this.#document;
    return Boolean(
      shown &&
        this.#kind === "native" &&
        shown.path === d.path &&
        shown.revision === d.revision &&
        !this.#pendingDisk &&
        this.#saving === null,
    );
  }

  /** @param {DocumentRecord} d @param {DocumentKind} kind */
  isSameDocument(d, kind) {
    return this.#document !== null && this.#document.path === d.path && this.#kind === kind;
  }

  // d replaces the shown document, and its text the working copy.
  /** @param {DocumentRecord} d @param {DocumentKind} kind */
  show(d, kind) {
    this.#document = d;
    this.#kind = kind;
    this.#workingCopy = d.markdown;
    this.#workingLength = d.markdown.length;
    this.#baseRevision = d.revision;
    this.#pendingDisk = null;
    this.#announce();
  }

  // d waits behind the conflict bar.
  /** @param {DocumentRecord} d */
  holdBack(d) {
    this.#pendingDisk = d;
    this.#announce();
  }

  // A version published while a save is on its way only records what the
  // disk holds: the save's answer settles the editor.
  /** @param {DocumentRecord} d */
  recordDuringSave(d) {
    this.#document = d;
    this.#kind = "native";
    if (d.markdown === this.#saving) {
      this.#baseRevision = d.revision;
      this.#pendingDisk = null;
    } else {
      this.#pendingDisk = d;
    }
  }

  /**
   * @param {string | (() => string)} text the text, or what makes it when asked
   * @param {number} [length] the text's length, given with a function
   */
  setWorkingCopy(text, length = typeof text === "string" ? text.length : -1) {
    this.#workingCopy = text;
    this.#workingLength = length;
  }

  // Whether the working copy differs from what the shown document holds; a
  // different length tells without reading the text.
  differsFromDocument() {
    if (this.#document === null) return false;
    if (this.#workingLength >= 0 && this.#workingLength !== this.#document.markdown.length) return true;
    return this.workingCopy !== this.#document.markdown;
  }

  /** @param {string} text the text sent */
  beginSave(text) {
    this.#saving = text;
  }

  endSave() {
    this.#saving = null;
  }

  // The answer of a save of text: result is the document as written.
  /** @param {DocumentRecord} result @param {string} text */
  saved(result, text) {
    this.#document = result;
    this.#kind = "native";
    if (result.markdown === text) this.#baseRevision = result.revision;
    this.#pendingDisk = result.markdown === text ? null : result;
  }

  // Fields of the shown document that changed without a new version (the
  // resource root), or the text a download wrote.
  /** @param {Partial<DocumentRecord>} fields */
  update(fields) {
    if (!this.#document) return;
    this.#document = { ...this.#document, ...fields };
    this.#announce();
  }

  // Tells the backend in order, so that its questions about unsaved edits
  // see the page's latest state.
  /** @param {boolean} flag @param {boolean} [force] report even when unchanged */
  setDirty(flag, force = false, report = true) {
    const changed = this.#dirty !== flag;
    this.#dirty = flag;
    if (this.reportDirty && report && (changed || force)) {
      const report = this.reportDirty;
      this.#dirtyReported = this.#dirtyReported
        .catch(() => {})
        .then(() => report(flag))
        .catch(() => {});
    }
    this.#announce();
  }

  // Resolves once the backend has heard every dirty state reported so far.
  dirtyReported() {
    return this.#dirtyReported;
  }
}
