// The command dispatcher: what each command id does, whether it comes from the
// menu bar (menu-command) or, in browser preview mode, from a shortcut.

// Ids that still work while the settings page covers the window; the about
// panel lies above it.
const OVER_SETTINGS = new Set(["settings", "shortcuts", "updates", "about"]);

// The commands that need a document; the outline's has a rule of its own.
const NEED_DOCUMENT = new Set(["edit", "find", "find-next", "find-prev", "focus"]);

export class CommandDispatcher {
  /**
   * @param {object} options
   * @param {Record<string, () => unknown>} options.actions id → what it does
   * @param {() => boolean} options.settingsOpen whether the settings page shows
   * @param {() => boolean} options.hasDocument whether a document is shown
   * @param {() => boolean} options.outlineAllowed whether the outline may show
   */
  constructor({ actions, settingsOpen, hasDocument, outlineAllowed }) {
    this.actions = actions;
    this.settingsOpen = settingsOpen;
    this.hasDocument = hasDocument;
    this.outlineAllowed = outlineAllowed;
  }

  // Whether the command may run now.
  /** @param {string} id */
  allowed(id) {
    if (id === "outline") return this.outlineAllowed();
    return !NEED_DOCUMENT.has(id) || this.hasDocument();
  }

  // Returns whether an action ran.
  /** @param {string} id */
  run(id) {
    if (this.settingsOpen() && !OVER_SETTINGS.has(id)) return false;
    const action = Object.hasOwn(this.actions, id) ? this.actions[id] : null;
    if (typeof action !== "function") return false;
    if (!this.allowed(id)) return false;
    action();
    return true;
  }
}
