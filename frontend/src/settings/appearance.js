// Theme, reading size, line height, column width and code wrapping: applied
// to the page and stored as they change.
import * as preferences from "./preferences.js";
import { PREFERENCES, defaultOf } from "./preferences.js";
import { articleNodes } from "../markdown/render.js";

const THEME = PREFERENCES["nolu-theme"];
const FONT = PREFERENCES["nolu-font-size"];

export class Appearance {
  /**
   * @param {ReturnType<typeof appearanceElements>} elements
   * @param {{ notify: (message: string) => void, keepPlace?: (change: () => void) => void }} options
   *   keepPlace runs a change of the article's layout, keeping the reader's place
   */
  constructor(
    { root, app, themeButtons, fontDown, fontUp, fontValue, lineHeight, wideToggle, resetButton, article },
    { notify, keepPlace = (change) => change() },
  ) {
    this.root = root;
    this.app = app;
    this.themeButtons = themeButtons;
    this.fontDown = fontDown;
    this.fontUp = fontUp;
    this.fontValue = fontValue;
    this.lineHeight = lineHeight;
    this.wideToggle = wideToggle;
    this.article = article;
    this.theme = defaultOf("nolu-theme");
    this.size = defaultOf("nolu-font-size");
    this.wide = defaultOf("nolu-wide");
    // Listeners told when the colours change (diagrams redraw for them).
    /** @type {Array<() => void>} */
    this.themeListeners = [];
    /** @type {Array<() => void>} */
    this.sizeListeners = [];

    for (const button of themeButtons) {
      button.addEventListener("click", () => this.applyTheme(button.dataset.themeChoice));
    }
    // The user's changes of the layout keep the place being read.
    fontDown.addEventListener("click", () => keepPlace(() => this.applyFontSize(this.size - 1)));
    fontUp.addEventListener("click", () => keepPlace(() => this.applyFontSize(this.size + 1)));
    lineHeight.addEventListener("change", () => keepPlace(() => this.applyLineHeight()));
    wideToggle.addEventListener("click", () => keepPlace(() => this.applyWide(!this.wide)));
    resetButton.addEventListener("click", () => {
      keepPlace(() => this.reset());
      notify("已恢复暖纸、17 px 与舒适行距。");
    });
    globalThis.matchMedia?.("(prefers-color-scheme: dark)").addEventListener?.("change", () => {
      if (this.theme === "system") this.themeListeners.forEach((listener) => listener());
    });
  }

  applyTheme(theme) {
    this.theme = THEME.read(theme);
    this.root.dataset.theme = this.theme;
    for (const button of this.themeButtons) {
      button.setAttribute("aria-pressed", String(button.dataset.themeChoice === this.theme));
    }
    preferences.set("nolu-theme", this.theme);
    this.themeListeners.forEach((listener) => listener());
  }

  // The colours the window's own parts should follow: "system" while the
  // page follows the desktop.
  colorScheme() {
    if (this.theme === "system") return "system";
    return this.theme === "dark" ? "dark" : "light";
  }

  applyFontSize(size) {
    this.size = Math.min(FONT.max, Math.max(FONT.min, size));
    this.root.style.setProperty("--reading-size", `${this.size}px`);
    this.fontDown.disabled = this.size <= FONT.min;
    this.fontUp.disabled = this.size >= FONT.max;
    this.fontValue.textContent = `${this.size} px`;
    preferences.set("nolu-font-size", this.size);
    this.sizeListeners.forEach((listener) => listener());
  }

  // Applies the select's value; setLineHeight() puts a stored one there first.
  applyLineHeight() {
    const value = this.lineHeight.value;
    this.root.style.setProperty("--reading-line-height", value);
    preferences.set("nolu-line-height", value);
  }

  setLineHeight(value) {
    this.lineHeight.value = value;
    this.applyLineHeight();
  }

  applyWide(on) {
    this.wide = on;
    this.app.classList.toggle("wide-reading", on);
    this.wideToggle.classList.toggle("is-active", on);
    this.wideToggle.setAttribute("aria-pressed", String(on));
    this.wideToggle.querySelector(".toggle-state").textContent = on ? "开启" : "关闭";
    preferences.set("nolu-wide", on);
  }

  applyCodeWrap() {
    const on = preferences.flag("nolu-code-wrap");
    // Every code block of the document, in the page or not.
    for (const node of articleNodes(this.article)) {
      if (!(node instanceof Element)) continue;
      const blocks = node.matches("pre") ? [node] : node.querySelectorAll("pre");
      for (const pre of blocks) {
        pre.classList.toggle("code-wrapped", on);
        pre.querySelector(".wrap-code")?.setAttribute("aria-pressed", String(on));
      }
    }
  }

  reset() {
    this.applyTheme(defaultOf("nolu-theme"));
    this.applyFontSize(defaultOf("nolu-font-size"));
    this.setLineHeight(defaultOf("nolu-line-height"));
    this.applyWide(defaultOf("nolu-wide"));
  }
}

/** @param {(id: string) => HTMLElement} $ */
export function appearanceElements($) {
  const app = $("app");
  return {
    root: document.documentElement,
    app,
    themeButtons: /** @type {HTMLElement[]} */ ([...app.querySelectorAll(".theme-option")]),
    fontDown: /** @type {HTMLButtonElement} */ ($("font-down")),
    fontUp: /** @type {HTMLButtonElement} */ ($("font-up")),
    fontValue: $("font-value"),
    lineHeight: /** @type {HTMLSelectElement} */ ($("line-height")),
    wideToggle: $("wide-toggle"),
    resetButton: $("reset-appearance"),
    article: $("markdown"),
  };
}
