// The find bar above the reading area. It opens, closes and keeps its own
// keys; the matching itself runs on the rendered article.
import { state } from "./state.js";

export class FindBar {
  constructor({ bar, input, scope, count, prev, next, close, onOpenChange, returnFocus }) {
    Object.assign(this, { bar, input, scope, count, prev, next });
    this.onOpenChange = onOpenChange;
    // Where focus goes when the bar closes: the editor while editing, else
    // the toolbar's find button.
    this.returnFocus = returnFocus;
    close.addEventListener("click", () => this.close(true));
    bar.addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        this.close(true);
      }
    });
  }

  isOpen() {
    return !this.bar.hidden;
  }

  open() {
    this.bar.hidden = false;
    this.onOpenChange(true);
    this.scope.querySelector('option[value="source"]').disabled = !state.editing;
    if (!state.editing) this.scope.value = "preview";
    this.input.focus();
    this.input.select();
    this.update();
  }

  close(returnFocus = false) {
    const wasOpen = this.isOpen();
    this.bar.hidden = true;
    this.onOpenChange(false);
    if (returnFocus && wasOpen) this.returnFocus();
  }

  update() {
    if (!this.input.value) this.count.textContent = "输入关键词";
    this.prev.disabled = true;
    this.next.disabled = true;
  }
}
