// The toolbar, which is also the window's title bar: title and subtitle, the
// document buttons' enabled states and the double click that maximises.
import { icon } from "./icons.js";
import { state } from "../app/mode.js";

const SUBTITLES = { sample: "内置示例", new: "尚未保存到本机" };

export class Toolbar {
  constructor({ header, title, subtitle, identity, outlineToggle, findToggle, editToggle }) {
    Object.assign(this, { header, title, subtitle, identity, outlineToggle, findToggle, editToggle });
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

  setSubtitle(kind) {
    this.subtitle.textContent = SUBTITLES[kind] ?? "本地 Markdown 文档";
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
    this.editToggle.innerHTML = editing
      ? `${icon("book")}<span class="button-label">完成编辑</span>`
      : `${icon("edit")}<span class="button-label">编辑</span>`;
  }

  setFindOpen(open) {
    this.findToggle.setAttribute("aria-expanded", String(open));
  }

  refresh() {
    const d = state.document;
    if (!d) return;
    this.setSubtitle(state.kind);
    const mark = state.dirty ? "● " : "";
    this.title.textContent = mark + d.name;
    this.title.title = d.path || d.name;
    // In the app the backend owns the window title and ignores this one.
    document.title = `${mark}${d.name} — 静笺`;
  }
}

