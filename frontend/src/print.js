// Printing: the app's backend prints the web view; the browser preview uses
// the page's own print. Both print the page through its print style sheet,
// once the diagrams and formulas of the shown document are finished. An app
// whose backend cannot print yet says so instead.
import { Reader, available } from "./bridge/client.generated.js";
import { diagramsIdle } from "./highlight/diagrams.js";
import { mathDone } from "./highlight/math.js";
import { mode, state } from "./state.js";

export const canPrint = () => !mode.desktop || available(Reader.printDocument);

export class Printing {
  constructor({ busy, article, notify }) {
    this.busy = busy;
    this.article = article;
    this.notify = notify;
  }

  print() {
    if (!state.document || state.busy) return;
    if (!canPrint()) {
      this.notify("此版本暂不能打印。");
      return;
    }
    this.busy.run(async () => {
      await Promise.all([diagramsIdle(), mathDone(this.article)]);
      if (mode.desktop) await Reader.printDocument();
      else globalThis.print();
    });
  }
}
