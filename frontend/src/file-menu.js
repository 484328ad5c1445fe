// The file menu: its buttons' states and tooltips follow the document, its
// arrow keys move between enabled buttons, and any click in it closes it
// after the button did its work.
import { Reader, available } from "./bridge/client.generated.js";
import { mode, state } from "./state.js";

export class FileMenu {
  // actions: element id → function.
  constructor({ panel, close, actions }) {
    this.panel = panel;
    this.buttons = [...panel.querySelectorAll("button")];
    this.byId = (id) => panel.querySelector(`#${id}`);
    for (const [id, action] of Object.entries(actions)) {
      this.byId(id)?.addEventListener("click", action);
    }
    // Registered after the buttons' own handlers, so it runs after them.
    panel.addEventListener("click", (event) => {
      if (event.target.closest("button")) close();
    });
    panel.addEventListener("keydown", (event) => this.onKey(event));
    if (mode.desktop && !available(Reader.revealFile)) {
      const reveal = this.byId("reveal-file");
      reveal.disabled = true;
      reveal.title = "此版本暂不能在文件夹中显示文档";
    }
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
    this.byId("export-pdf").disabled = false;
    this.byId("print-document").disabled = false;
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
