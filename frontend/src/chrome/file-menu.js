// The file menu: #file-menu with its buttons, and its toggle's
// aria-expanded. The buttons' states and tooltips follow the document, the
// arrow keys move between enabled buttons, and any click in the menu closes
// the floating panels after the button did its work.
import { canExport, canPrint } from "../print/printing.js";
import { focusFirst, placePopover } from "./panels.js";
import { mode, state } from "../app/mode.js";

export class FileMenu {
  // toggle: the toolbar button that opens it; closePanels(): closes the
  // floating panels, this menu among them; actions: element id → function.
  constructor({ panel, toggle, closePanels, actions }) {
    this.panel = panel;
    this.toggle = toggle;
    this.buttons = [...panel.querySelectorAll("button")];
    this.byId = (id) => panel.querySelector(`#${id}`);
    for (const [id, action] of Object.entries(actions)) {
      this.byId(id)?.addEventListener("click", action);
    }
    // Registered after the buttons' own handlers, so it runs after them.
    panel.addEventListener("click", (event) => {
      if (!event.target.closest("button")) return;
      closePanels();
      // Focus left on the chosen item would go down with the menu; unless
      // the item moved it somewhere (into the panel it opened), it goes back
      // to the toggle.
      const focused = document.activeElement;
      if (!focused || focused === document.body || panel.contains(focused)) toggle.focus();
    });
    panel.addEventListener("keydown", (event) => this.onKey(event));
    if (!canPrint()) this.byId("print-document").title = "此版本暂不能打印";
    if (!canExport()) this.byId("export-pdf").title = "此版本暂不能导出 PDF";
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

  onKey(event) {
    const enabled = this.buttons.filter((button) => !button.disabled);
    if (!enabled.length) return;
    const index = enabled.indexOf(document.activeElement);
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
    const d = state.document;
    if (!d) return;
    const native = state.kind === "native";
    const reload = this.byId("reload");
    reload.disabled = !native;
    this.byId("export-pdf").disabled = !canExport();
    this.byId("print-document").disabled = !canPrint();
    for (const id of ["resource-root", "reset-resource-root"]) {
      this.byId(id).disabled = !(mode.desktop && native);
    }
    this.byId("resource-root").title = d.resourceRoot
      ? `当前范围：${d.resourceRoot}（仅本次运行）`
      : "选择包含当前文档与图片的目录";
    if (state.kind === "browser") reload.title = "浏览器模式请重新打开文件";
    else if (state.kind === "sample") reload.title = "内置示例无需刷新";
    else reload.title = `重新读取（${mode.glyph} R）`;
  }
}
