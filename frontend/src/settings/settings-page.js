// The settings page: a full-window dialog below the toolbar with five tabbed
// sections. While it is open the rest of the window is inert. Owns
// #settings-panel, its tabs and sections, and #settings-toggle's
// aria-expanded.
import { STORAGE_UNAVAILABLE, onStorageFailure } from "./preferences.js";

const TRAPPED =
  'button:not(:disabled), select:not(:disabled), input:not(:disabled), [tabindex="0"]';

const visible = (element) => element.getClientRects().length > 0;

export class SettingsPage {
  constructor({ element, app, toggle, exempt }) {
    this.element = element;
    this.app = app;
    this.toggle = toggle;
    // Children of #app that stay usable while the page is open.
    this.exempt = exempt;
    this.tabs = [...element.querySelectorAll("[data-settings-tab]")];
    this.saveState = element.querySelector("#settings-save-state");
    this.content = element.querySelector(".settings-content");
    this.returnTo = null;
    this.inertBefore = [];

    for (const tab of this.tabs) {
      tab.addEventListener("click", () => this.select(tab.dataset.settingsTab));
    }
    element.querySelector(".settings-nav").addEventListener("keydown", (e) => this.onTabKey(e));
    element.addEventListener("keydown", (e) => this.onKey(e));
    onStorageFailure(() => {
      this.saveState.textContent = STORAGE_UNAVAILABLE;
    });
  }

  isOpen() {
    return !this.element.hidden;
  }

  open(section) {
    if (!this.isOpen()) {
      this.returnTo = document.activeElement;
      this.element.hidden = false;
      this.inertBefore = [];
      for (const child of this.app.children) {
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

  select(id) {
    const chosen = this.tabs.find((tab) => tab.dataset.settingsTab === id) ?? this.tabs[0];
    for (const tab of this.tabs) {
      const on = tab === chosen;
      tab.setAttribute("aria-selected", String(on));
      tab.tabIndex = on ? 0 : -1;
      this.element.querySelector(`#${tab.getAttribute("aria-controls")}`).hidden = !on;
    }
    this.content.scrollTop = 0;
    return chosen;
  }

  onTabKey(event) {
    const index = this.tabs.indexOf(event.target);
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

  onKey(event) {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      this.close(true);
      return;
    }
    if (event.key !== "Tab") return;
    const focusable = [...this.element.querySelectorAll(TRAPPED)].filter(visible);
    if (!focusable.length) return;
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  }
}
