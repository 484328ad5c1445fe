// Printing: the app's backend prints the web view; the browser preview uses
// the page's own print. Both print the page through its print style sheet.
import { reader } from "./backend.js";
import { mode, state } from "./state.js";

export class Printing {
  constructor({ busy }) {
    this.busy = busy;
  }

  print() {
    if (!state.document || state.busy) return;
    this.busy.run(async () => {
      if (mode.desktop) await reader("PrintDocument");
      else globalThis.print();
    });
  }
}
