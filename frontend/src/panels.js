// The floating panels that open below the toolbar: the file menu, the
// recovery panel and the settings page are handled together; the recent
// panel and the find bar only get closed from here.
import { state } from "./state.js";

const EDGE = 12;

// The CSS right offset that aligns the panel's right edge with the anchor's
// while keeping 12 px from both window edges.
export function popoverRight(windowWidth, panelWidth, anchorRight) {
  return Math.max(EDGE, Math.min(windowWidth - panelWidth - EDGE, windowWidth - anchorRight));
}

export function placePopover(panel, anchor) {
  const width = document.documentElement.clientWidth || window.innerWidth;
  const right = popoverRight(width, panel.offsetWidth, anchor.getBoundingClientRect().right);
  panel.style.right = `${right}px`;
}

const FOCUSABLE = "button:not(:disabled), select:not(:disabled)";

export class FloatingPanels {
  constructor({ fileMenu, fileMenuToggle, recoveryPanel, settingsToggle, settings, recent, find, onSettingsOpened }) {
    Object.assign(this, { fileMenu, fileMenuToggle, recoveryPanel, settingsToggle, settings, recent, find });
    this.onSettingsOpened = onSettingsOpened ?? (() => {});
  }

  // Closes the file menu, the recovery panel and the settings page.
  closePanels(returnFocus = false) {
    const popoverOpen = !this.fileMenu.hidden || !this.recoveryPanel.hidden;
    this.settings.close(returnFocus);
    this.fileMenu.hidden = true;
    this.recoveryPanel.hidden = true;
    this.fileMenuToggle.setAttribute("aria-expanded", "false");
    this.settingsToggle.setAttribute("aria-expanded", "false");
    if (returnFocus && popoverOpen) state.lastPanelToggle?.focus();
  }

  togglePanel(panel, toggle) {
    if (panel === this.settings.element) {
      // Reopening an open page would forget where focus returns to.
      if (!this.settings.isOpen()) {
        this.closePanels();
        this.recent.close();
        this.find.close();
      }
      this.settings.open();
      this.onSettingsOpened();
      return;
    }
    const wasHidden = panel.hidden;
    this.closePanels();
    this.recent.close();
    if (!wasHidden) return;
    this.show(panel, toggle);
  }

  // Shows a popover under its anchor and moves focus into it; the anchor is
  // where focus returns when the panel closes.
  show(panel, anchor, { expand = true } = {}) {
    panel.hidden = false;
    state.lastPanelToggle = anchor;
    if (expand) anchor.setAttribute("aria-expanded", "true");
    placePopover(panel, anchor);
    panel.querySelector(FOCUSABLE)?.focus();
  }

  // A panel opened by something other than its own toggle (the recovery panel).
  openBelow(panel, anchor) {
    this.closePanels();
    this.recent.close();
    this.show(panel, anchor, { expand: false });
  }

  // A press outside the panels and their toggles closes them, unless the
  // settings page covers the window.
  closeOnOutsidePress(exempt) {
    document.addEventListener("pointerdown", (event) => {
      if (this.settings.isOpen()) return;
      if (exempt.some((element) => element.contains(event.target))) return;
      this.closePanels();
    });
  }
}
