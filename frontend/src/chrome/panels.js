// The floating panels below the toolbar are opened and closed together from
// here: the file menu, the recovery panel and the settings page, while the
// recent panel and the find bar only get closed. Each panel shows and hides
// itself and keeps its own toggle's state; this module owns no element and
// only remembers which button opened the last popover.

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

// Moves focus to the first enabled button or select of a panel just shown.
export function focusFirst(panel) {
  panel.querySelector(FOCUSABLE)?.focus();
}

export class FloatingPanels {
  // settings: the SettingsPage; popovers: the file menu and the recovery
  // panel, each with isOpen(), open(anchor) and close(); recent and find:
  // the recent panel and the find bar, closed when another panel opens.
  /**
   * @param {object} options
   * @param {import("../settings/settings-page.js").SettingsPage} options.settings
   * @param {Array<{ isOpen(): boolean, open(anchor: HTMLElement): void, close(): void }>} options.popovers
   * @param {{ close(): void }} options.recent
   * @param {{ close(): void }} options.find
   */
  constructor({ settings, popovers, recent, find }) {
    this.settings = settings;
    this.popovers = popovers;
    this.recent = recent;
    this.find = find;
    // The button that opened the last popover, where focus returns unless
    // focus was on another control still to be seen when it opened (the
    // recovery banner's button opens the recovery panel under the file
    // menu's toggle).
    /** @type {HTMLElement | null} */
    this.lastToggle = null;
    /** @type {HTMLElement | null} */
    this.opener = null;
  }

  // Closes the settings page and the popovers; with returnFocus, focus goes
  // back to where the settings page was opened from, or to the button that
  // opened the last popover.
  closePanels(returnFocus = false) {
    const popoverOpen = this.popovers.some((popover) => popover.isOpen());
    this.settings.close(returnFocus);
    for (const popover of this.popovers) popover.close();
    if (!returnFocus || !popoverOpen) return;
    const opener = this.opener;
    if (opener?.isConnected && opener.getClientRects().length) opener.focus();
    else this.lastToggle?.focus();
  }

  // Opens the settings page, on a section when given; it always ends open.
  openSettings(section) {
    // An open page stays as it is: closing and reopening it would forget
    // where focus returns to.
    if (!this.settings.isOpen()) {
      this.closePanels();
      this.recent.close();
      this.find.close();
    }
    this.settings.open(section);
  }

  togglePopover(popover, anchor) {
    if (!popover.isOpen()) {
      this.openPopover(popover, anchor);
      return;
    }
    this.closePanels();
    this.recent.close();
  }

  // Opens a popover under its anchor, which is where focus returns when the
  // panels close.
  openPopover(popover, anchor) {
    const focused = document.activeElement;
    this.closePanels();
    this.recent.close();
    this.lastToggle = anchor;
    this.opener = focused instanceof HTMLElement && focused !== document.body ? focused : null;
    popover.open(anchor);
  }

  // A press outside the panels and their toggles closes them, unless the
  // settings page covers the window.
  /** @param {HTMLElement[]} exempt */
  closeOnOutsidePress(exempt) {
    document.addEventListener("pointerdown", (event) => {
      if (this.settings.isOpen()) return;
      if (exempt.some((element) => element.contains(/** @type {Node} */ (event.target)))) return;
      this.closePanels();
    });
  }
}

// The panels and the buttons that open them: a press on them is no press
// outside.
/** @param {(id: string) => HTMLElement} $ */
export const panelElements = ($) =>
  ["file-menu", "file-menu-toggle", "settings-panel", "settings-toggle", "recovery-panel", "recovery-open"].map($);
