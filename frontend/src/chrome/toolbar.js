// The toolbar, which is also the window's title bar: title and subtitle, the
// document buttons, their enabled states and the double click that
// maximises. Owns .toolbar and the buttons in it.
import { icon } from "./icons.js";
import { documentTitle, labelsOf } from "../document/kinds.js";
import { setText, setTitle } from "../app/dom.js";

// The toolbar's buttons, by id, that run an action given by the page.
const BUTTONS = [
  "open",
  "edit-toggle",
  "quick-recent",
  "file-menu-toggle",
  "settings-toggle",
  "outline-toggle",
  "find-toggle",
];

export class Toolbar {
  /**
   * @param {ReturnType<typeof toolbarElements>} elements
   * @param {object} options
   * @param {import("../document/session.js").DocumentSession} options.session
   * @param {Record<string, () => unknown>} options.actions button id → what it does
   */
  constructor({ header, title, subtitle, identity, outlineToggle, findToggle, editToggle }, { session, actions }) {
    this.header = header;
    this.title = title;
    this.subtitle = subtitle;
    this.identity = identity;
    this.outlineToggle = outlineToggle;
    this.findToggle = findToggle;
    this.editToggle = editToggle;
    this.session = session;
    for (const id of BUTTONS) {
      const action = actions[id];
      if (action) header.querySelector(`#${id}`)?.addEventListener("click", () => action());
    }
  }

  // The window shell reports how much room its own title-bar controls take.
  applyInsets(insets, root = document.documentElement) {
    if (!insets) return;
    for (const side of ["left", "right"]) {
      const value = Number(insets[side]);
      if (Number.isFinite(value)) root.style.setProperty(`--titlebar-inset-${side}`, `${value}px`);
    }
  }

  onIdentityDoubleClick(action) {
    this.identity.addEventListener("dblclick", action);
  }

  /** @param {import("../document/session.js").DocumentKind} kind */
  setSubtitle(kind) {
    setText(this.subtitle, labelsOf(kind).subtitle);
  }

  // The buttons that need a document become usable once one is shown.
  enableDocumentControls() {
    this.findToggle.disabled = false;
    this.editToggle.disabled = false;
  }

  setOutline({ shown, disabled }) {
    this.outlineToggle.disabled = disabled;
    this.outlineToggle.classList.toggle("is-active", shown);
    this.outlineToggle.setAttribute("aria-expanded", String(shown));
    this.outlineToggle.setAttribute("aria-label", shown ? "收起目录" : "显示目录");
  }

  setEditing(editing) {
    this.editToggle.classList.toggle("is-active", editing);
    this.editToggle.setAttribute("aria-pressed", String(editing));
    // The name holds the words the button shows, as speech input says them.
    this.editToggle.setAttribute("aria-label", editing ? "完成编辑" : "切换编辑模式");
    this.editToggle.innerHTML = editing
      ? `${icon("book")}<span class="button-label">完成编辑</span>`
      : `${icon("edit")}<span class="button-label">编辑</span>`;
  }

  setFindOpen(open) {
    this.findToggle.setAttribute("aria-expanded", String(open));
  }

  refresh() {
    const { document: d, dirty, kind } = this.session;
    if (!d) return;
    this.setSubtitle(kind);
    const title = documentTitle(d.name, dirty);
    setText(this.title, title);
    setTitle(this.title, d.path || d.name);
    // In the app the backend owns the window title and ignores this one.
    if (document.title !== `${title} — 静笺`) document.title = `${title} — 静笺`;
  }
}


/** @param {(id: string) => HTMLElement} $ */
export function toolbarElements($) {
  const header = /** @type {HTMLElement} */ ($("app").querySelector(".toolbar"));
  return {
    header,
    title: $("document-title"),
    subtitle: $("document-subtitle"),
    identity: /** @type {HTMLElement} */ (header.querySelector(".identity")),
    outlineToggle: /** @type {HTMLButtonElement} */ ($("outline-toggle")),
    findToggle: /** @type {HTMLButtonElement} */ ($("find-toggle")),
    editToggle: /** @type {HTMLButtonElement} */ ($("edit-toggle")),
  };
}
