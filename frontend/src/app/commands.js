// The command dispatcher: what each command id does, whether it comes from the
// menu bar (menu-command) or, in browser preview mode, from a shortcut.
import { hasDocument, state } from "./mode.js";

// Ids that still work while the settings page covers the window.
const OVER_SETTINGS = new Set(["settings", "shortcuts"]);

// When each command may run; missing means always.
const CONDITIONS = {
  edit: hasDocument,
  outline: () => hasDocument() && !state.editing,
  find: hasDocument,
  "find-next": hasDocument,
  "find-prev": hasDocument,
  focus: hasDocument,
};

export class CommandDispatcher {
  // actions: id → function; settingsOpen: whether the settings page shows.
  constructor({ actions, settingsOpen }) {
    this.actions = actions;
    this.settingsOpen = settingsOpen;
  }

  // Returns whether an action ran.
  run(id) {
    if (this.settingsOpen() && !OVER_SETTINGS.has(id)) return false;
    const action = Object.hasOwn(this.actions, id) ? this.actions[id] : null;
    if (typeof action !== "function") return false;
    const condition = CONDITIONS[id];
    if (condition && !condition()) return false;
    action();
    return true;
  }
}
