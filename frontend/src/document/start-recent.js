// The start page's recent documents: the latest few, each with its folder,
// opened with a click or Enter; "更多…" opens the recent panel. Owns
// #start-recent, #start-recent-items and #start-recent-more. The list comes
// from the backend's recent store, so it shows only in the app.
import { Reader } from "../bridge/client.generated.js";
import { mode } from "../app/mode.js";
import { recentFileButton } from "../chrome/recent-panel.js";

export const START_RECENT_COUNT = 5;

// The folder a path lies in, as the path writes it ("/" for a file at the
// root; the path itself when it names no folder).
/** @param {string} path */
export function folderOf(path) {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (cut < 0) return path;
  return cut === 0 ? path.slice(0, 1) : path.slice(0, cut);
}

export class StartRecent {
  /**
   * @param {ReturnType<typeof startRecentElements>} elements
   * @param {{ openEntry: (path: string) => void, openPanel: () => void, startShown: () => boolean }} options
   */
  constructor({ section, items, more }, { openEntry, openPanel, startShown }) {
    this.section = section;
    this.items = items;
    this.openEntry = openEntry;
    this.startShown = startShown;
    more.addEventListener("click", () => openPanel());
    // The list answered last wins over one that was asked before it.
    this.asked = 0;
  }

  // Asks for the list again while the start page shows; without a list (in
  // the browser, none kept yet, or none to read) the section stays hidden.
  async load() {
    if (!mode.desktop || !this.startShown()) return;
    const asked = ++this.asked;
    this.items.setAttribute("aria-busy", "true");
    let entries;
    try {
      entries = (await Reader.recent()) ?? [];
    } catch {
      entries = [];
    }
    if (asked !== this.asked) return;
    const latest = entries.slice(0, START_RECENT_COUNT);
    this.items.replaceChildren(...latest.map((entry) => this.item(entry)));
    this.section.hidden = latest.length === 0;
    this.items.removeAttribute("aria-busy");
  }

  /** @param {{ name: string, path: string, missing?: boolean }} entry */
  item(entry) {
    const item = document.createElement("li");
    const open = recentFileButton(entry, "start-recent-file", folderOf(entry.path));
    open.addEventListener("click", () => this.openEntry(entry.path));
    item.append(open);
    return item;
  }
}

/** @param {(id: string) => HTMLElement} $ */
export const startRecentElements = ($) => ({
  section: $("start-recent"),
  items: $("start-recent-items"),
  more: $("start-recent-more"),
});
