// The page's one document-wide key handler: the print key in both modes, the
// command shortcuts in browser preview mode (the menu bar has them in the
// app), and Escape, which closes everything at once.
import { matchShortcut } from "./shortcuts.js";

export function createKeyHandler({ desktop, apple, print, run, escape }) {
  return (event) => {
    if (event.defaultPrevented || event.isComposing) return;
    if ((event.metaKey || event.ctrlKey) && (event.key === "p" || event.key === "P")) {
      event.preventDefault();
      print();
      return;
    }
    if (!desktop) {
      const id = matchShortcut(event, apple);
      if (id) {
        event.preventDefault();
        if (!event.repeat) run(id);
        return;
      }
    }
    if (event.key === "Escape") escape();
  };
}
