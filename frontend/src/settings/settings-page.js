// The settings page: a full-window dialog below the toolbar with five tabbed
// sections. While it is open the rest of the window is inert. Owns
// #settings-panel, its tabs and sections, and #settings-toggle's
// aria-expanded.
import { STORAGE_UNAVAILABLE, onStorageFailure } from "./preferences.js";
import { all, keepTabWithin, one } from "../app/dom.js";

const TRAPPED =
  'button:not(:disabled), select:not(:disabled), input:not(:disabled), [tabindex="0"]';

const visible = (element) => element.getClientRects().length > 0;

export class SettingsPage {
  /**
   * @param {ReturnType<typeof settingsPageElements>} elements
   * @param {{ app: HTMLElement, exempt: HTMLElement[] }} options exempt: children of #app
   *   that stay usable while the page is open
   */
  constructor({ element, toggle, closeButton }, { app, exempt }) {
    this.element = element;
    this.app = app;
    this.toggle = toggle;
    // Children of #app that stay usable while the page is open.
    this.exempt = exempt;
    this.tabs = all(element, "[data-settings-tab]");
    this.saveState = one(element, "#settings-save-state");
    this.content = one(element, ".settings-content");
    /** @type {HTMLElement | null} */
    this.returnTo = null;
    /** @type {Array<[HTMLElement, boolean]>} */
    this.inertBefore = [];

    for (const tab of this.tabs) {
      tab.addEventListener("click", () => this.select(tab.dataset.settingsTab));
    }
    one(element, ".settings-nav").addEventListener("keydown", (e) => this.onTabKey(e));
    element.addEventListener("keydown", (e) => this.onKey(e));
    closeButton.addEventListener("click", () => this.close(true));
    onStorageFailure(() => {
      this.saveState.textContent = STORAGE_UNAVAILABLE;
    });
  }

  isOpen() {
    return !this.element.hidden;
  }

  /** @param {string} [section] */
  open(section) {
    if (!this.isOpen()) {
      this.returnTo = /** @type {HTMLElement | null} */ (document.activeElement);
      this.element.hidden = false;
      this.inertBefore = [];
      for (const child of all(this.app, ":scope > *")) {
        if (child === this.element || this.exempt.includes(child)) continue;
        this.inertBefore.push([child, child.inert]);
        child.inert = true;
      }
    }
    if (section) this.select(section);
    this.toggle.setAttribute("aria-expanded", "true");
    this.selectedTab().focus();
  }

  close(returnFocus = true) {
    if (!this.isOpen()) return;
    this.element.hidden = true;
    for (const [child, inert] of this.inertBefore) child.inert = inert;
    this.inertBefore = [];
    this.toggle.setAttribute("aria-expanded", "false");
    const target = this.returnTo;
    this.returnTo = null;
    if (returnFocus && target && target.isConnected && !target.closest("[hidden]")) target.focus();
  }

  selectedTab() {
    return this.tabs.find((tab) => tab.getAttribute("aria-selected") === "true") ?? this.tabs[0];
  }

  /** @param {string} id */
  select(id) {
    const chosen = this.tabs.find((tab) => tab.dataset.settingsTab === id) ?? this.tabs[0];
    for (const tab of this.tabs) {
      const on = tab === chosen;
      tab.setAttribute("aria-selected", String(on));
      tab.tabIndex = on ? 0 : -1;
      one(this.element, `#${tab.getAttribute("aria-controls")}`).hidden = !on;
    }
    this.content.scrollTop = 0;
    return chosen;
  }

  /** @param {KeyboardEvent} event */
  onTabKey(event) {
    const index = this.tabs.indexOf(/** @type {HTMLElement} */ (event.target));
    if (index < 0) return;
    const n = this.tabs.length;
    const next = {
      ArrowDown: (index + 1) % n,
      ArrowRight: (index + 1) % n,
      ArrowUp: (index - 1 + n) % n,
      ArrowLeft: (index - 1 + n) % n,
      Home: 0,
      End: n - 1,
    }[event.key];
    if (next === undefined) return;
    event.preventDefault();
    this.select(this.tabs[next].dataset.settingsTab).focus();
  }

  /** @param {KeyboardEvent} event */
  onKey(event) {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      this.close(true);
      return;
    }
    if (event.key === "Tab") keepTabWithin(event, all(this.element, TRAPPED).filter(visible));
  }
}

/** @param {(id: string) => HTMLElement} $ */
export const settingsPageElements = ($) => ({
  element: $("settings-panel"),
  toggle: $("settings-toggle"),
  closeButton: $("settings-close"),
});
