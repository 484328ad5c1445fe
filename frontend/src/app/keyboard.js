// The page's one document-wide key handler: the print key in both modes, the
// command shortcuts in browser preview mode (the menu bar has them in the
// app), Escape, which closes everything at once, and the scrolling keys
// pressed while focus is nowhere.
import { matchShortcut } from "./shortcuts.js";

/**
 * @param {object} options
 * @param {boolean} options.desktop
 * @param {boolean} options.apple
 * @param {() => void} options.print
 * @param {(id: string) => void} options.run
 * @param {() => void} options.escape
 * @param {(event: KeyboardEvent) => boolean} [options.scrollKey] a key pressed with focus on
 *   the page's body; true when it scrolled
 */
export function createKeyHandler({ desktop, apple, print, run, escape, scrollKey = () => false }) {
  return (/** @type {KeyboardEvent} */ event) => {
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
    if (event.key === "Escape") {
      escape();
      return;
    }
    if ((event.target === document.body || event.target === document.documentElement) && scrollKey(event)) {
      event.preventDefault();
    }
  };
}
