// Printing and PDF export: the latest text is rendered, a clean copy of the
// article is prepared in the print root, and the app's backend prints the
// web view or makes the PDF; the browser preview uses the page's own print.
import { Reader } from "../bridge/client.generated.js";
import { askOrientation } from "./export-dialog.js";
import { fitTablesToPages, pageBox, preparePrintRoot } from "./print-root.js";
import { mode } from "../app/mode.js";
import { holdWhole } from "../markdown/render.js";
import { nameWithoutExtension } from "../document/kinds.js";

export class Printing {
  /**
   * @param {object} options
   * @param {import("../app/busy.js").BusyGuard} options.busy
   * @param {HTMLElement} options.article
   * @param {import("../document/session.js").DocumentSession} options.session
   * @param {(message: string) => void} options.notify
   * @param {() => Promise<void>} options.renderNow renders the working copy at once and
   *   resolves when the article holds all of it
   */
  constructor({ busy, article, session, notify, renderNow }) {
    this.busy = busy;
    this.article = article;
    this.session = session;
    this.notify = notify;
    this.renderNow = renderNow;
  }

  print() {
    return this.printOrExport(true);
  }

  exportPDF() {
    return this.printOrExport(false);
  }

  /** @param {boolean} print */
  printOrExport(print) {
    if (!this.session.hasDocument() || this.busy.active) return Promise.resolve();
    const restoreTitle = titledAs(printTitle(this.session.document.name));
    return this.busy.run(async () => {
      try {
        await this.copyOut(print);
      } finally {
        restoreTitle();
      }
    });
  }

  /** @param {boolean} print */
  async copyOut(print) {
    await this.renderNow();
    // The copy is made of the whole article; the page holds it only while
    // the copy is made.
    const release = holdWhole(this.article);
    this.notify("正在准备图表、公式和图片…");
    let missing;
    try {
      missing = await preparePrintRoot(this.article);
    } finally {
      release();
    }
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
    const path = await Reader.exportPDF(this.session.document.name, landscape);
    this.notify(path ? `PDF 已导出：${path}` : "已取消导出。");
  }
}

// The title a printed copy or PDF carries: the document's name without its
// extension, as the suggested file name has it; never the unsaved mark or the
// app's name the page's title holds.
/** @param {string} name */
export function printTitle(name) {
  const last = name.split("/").at(-1) ?? name;
  return nameWithoutExtension(last) || last;
}

// Gives the page this title until the returned function is called.
/** @param {string} title */
function titledAs(title) {
  const previous = document.title;
  document.title = title;
  return () => {
    if (document.title === title) document.title = previous;
  };
}
