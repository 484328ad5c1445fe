// Printing: the app's backend prints the web view; the browser preview, and
// the app while its backend cannot print yet, use the page's own print. Both print the page through its print style sheet,
// once the diagrams and formulas of the shown document are finished.
import { Reader, available } from "./bridge/client.generated.js";
import { diagramsIdle } from "./highlight/diagrams.js";
import { mathDone } from "./highlight/math.js";
import { mode, state } from "./state.js";

export class Printing {
  constructor({ busy, article }) {
    this.busy = busy;
    this.article = article;
  }

  print() {
    if (!state.document || state.busy) return;
    this.busy.run(async () => {
      await Promise.all([diagramsIdle(), mathDone(this.article)]);
      if (mode.desktop && available(Reader.printDocument)) await Reader.printDocument();
      else globalThis.print();
    });
  }
}
