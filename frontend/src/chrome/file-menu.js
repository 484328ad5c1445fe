// The file menu: #file-menu with its buttons, and its toggle's
// aria-expanded. The buttons' states and tooltips follow the document, the
// arrow keys move between enabled buttons, and any click in the menu closes
// the floating panels after the button did its work.
import { focusFirst, placePopover } from "./panels.js";
import { mode } from "../app/mode.js";
import { labelsOf } from "../document/kinds.js";
import { setTitle } from "../app/dom.js";

export class FileMenu {
  /**
   * @param {object} options
   * @param {HTMLElement} options.panel
   * @param {HTMLElement} options.toggle the toolbar button that opens it
   * @param {import("../document/session.js").DocumentSession} options.session
   * @param {() => void} options.closePanels closes the floating panels, this menu among them
   * @param {Record<string, () => unknown>} options.actions element id → what it does
   */
  constructor({ panel, toggle, session, closePanels, actions }) {
    this.panel = panel;
    this.toggle = toggle;
    this.session = session;
    this.buttons = [...panel.querySelectorAll("button")];
    /** @type {(id: string) => HTMLButtonElement} */
    this.byId = (id) => panel.querySelector(`#${id}`);
    for (const [id, action] of Object.entries(actions)) {
      this.byId(id)?.addEventListener("click", action);
    }
    // Registered after the buttons' own handlers, so it runs after them.
    panel.addEventListener("click", (event) => {
      if (!(event.target instanceof Element) || !event.target.closest("button")) return;
      closePanels();
      // Focus left on the chosen item would go down with the menu; unless
      // the item moved it somewhere (into the panel it opened), it goes back
      // to the toggle.
      const focused = document.activeElement;
      if (!focused || focused === document.body || panel.contains(focused)) toggle.focus();
      // A dialog the item opened gives focus back to the toggle too, when
      // it closes with nowhere else to go.
      const dialog = focused?.closest("dialog[open]");
      dialog?.addEventListener(
        "close",
        () => {
          if (!document.activeElement || document.activeElement === document.body) toggle.focus();
        },
        { once: true },
      );
    });
    panel.addEventListener("keydown", (event) => this.onKey(event));
  }

  isOpen() {
    return !this.panel.hidden;
  }

  open(anchor = this.toggle) {
    this.panel.hidden = false;
    this.toggle.setAttribute("aria-expanded", "true");
    placePopover(this.panel, anchor);
    focusFirst(this.panel);
  }

  close() {
    this.panel.hidden = true;
    this.toggle.setAttribute("aria-expanded", "false");
  }

  /** @param {KeyboardEvent} event */
  onKey(event) {
    const enabled = this.buttons.filter((button) => !button.disabled);
    if (!enabled.length) return;
    const index = enabled.indexOf(/** @type {HTMLButtonElement} */ (document.activeElement));
    let next;
    switch (event.key) {
      case "ArrowDown":
        next = enabled[(index + 1) % enabled.length];
        break;
      case "ArrowUp":
        next = enabled[index < 0 ? enabled.length - 1 : (index - 1 + enabled.length) % enabled.length];
        break;
      case "Home":
        next = enabled[0];
        break;
      case "End":
        next = enabled[enabled.length - 1];
        break;
      default:
        return;
    }
    event.preventDefault();
    next.focus();
  }

  refresh() {
    const { document: d, kind } = this.session;
    if (!d) return;
    const native = kind === "native";
    const reload = this.byId("reload");
    reload.disabled = !native;
    // Printing and export need only a document.
    this.byId("export-pdf").disabled = false;
    this.byId("print-document").disabled = false;
    for (const id of ["resource-root", "reset-resource-root"]) {
      this.byId(id).disabled = !(mode.desktop && native);
    }
    setTitle(
      this.byId("resource-root"),
      d.resourceRoot ? `当前范围：${d.resourceRoot}（仅本次运行）` : "选择包含当前文档与图片的目录",
    );
    setTitle(reload, labelsOf(kind).reloadTitle ?? `重新读取（${mode.glyph} R）`);
  }
}

/** @param {(id: string) => HTMLElement} $ */
export const fileMenuElements = ($) => ({ panel: $("file-menu"), toggle: $("file-menu-toggle") });
