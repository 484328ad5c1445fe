// Printing and PDF export: the latest text is rendered, a clean copy of the
// article is prepared in the print root, and the app's backend prints the
// web view or makes the PDF; the browser preview uses the page's own print.
// An app whose backend cannot print yet says so instead.
import { Reader, available } from "../bridge/client.generated.js";
import { askOrientation } from "./export-dialog.js";
import { fitTablesToPages, pageBox, preparePrintRoot } from "./print-root.js";
import { mode, state } from "../app/mode.js";
import { whole } from "../markdown/render.js";

export const canPrint = () => !mode.desktop || available(Reader.printDocument);
export const canExport = () => !mode.desktop || available(Reader.exportPDF);

export class Printing {
  // renderNow(): renders the working copy at once and resolves when the
  // article holds all of it.
  constructor({ busy, article, notify, renderNow }) {
    Object.assign(this, { busy, article, notify, renderNow });
  }

  print() {
    return this.printOrExport(true);
  }

  exportPDF() {
    return this.printOrExport(false);
  }

  printOrExport(print) {
    if (!state.document || state.busy) return Promise.resolve();
    if (!(print ? canPrint() : canExport())) {
      this.notify(print ? "此版本暂不能打印。" : "此版本暂不能导出 PDF。");
      return Promise.resolve();
    }
    return this.busy.run(async () => {
      await this.renderNow();
      whole(this.article);
      this.notify("正在准备图表、公式和图片…");
      const missing = await preparePrintRoot(this.article);
      if (missing && !globalThis.confirm("部分图片未能加载，导出将保留缺图说明。是否继续？")) return;
      if (print) {
        if (mode.desktop) await Reader.printDocument();
        else globalThis.print();
        return;
      }
      const landscape = await askOrientation();
      if (landscape === null) return;
      if (!mode.desktop) {
        globalThis.print();
        return;
      }
      // The app's PDF has known paper: long tables are cut to its pages.
      fitTablesToPages(document.getElementById("print-root"), pageBox(landscape));
      const path = await Reader.exportPDF(state.document.name, landscape);
      this.notify(path ? `PDF 已导出：${path}` : "已取消导出。");
    });
  }
}
