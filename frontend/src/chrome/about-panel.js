// The about window, as a panel over the page: the icon, name, version, what
// the program is and its licence, and the third-party notices on request.
// Owns #about-panel and everything in it.
import { Lexer } from "marked";
import iconUrl from "../../../desktop/local.nolu.markdown.svg?url";
import { all, keepTabWithin } from "../app/dom.js";
import { icon } from "./icons.js";

// The version this page was built for; the app tells the one it runs.
export const BUILT_VERSION = __NOLU_VERSION__;

// The notices file beside the page: the app serves the one made with the
// program's libraries, the page's own build the one of its npm packages.
export const NOTICES_URL = "./THIRD_PARTY_NOTICES.md";

// The notices as headings, lines and licence texts, never as markup: the
// texts are other people's and are shown as they were written.
/** @param {string} markdown @returns {HTMLElement[]} */
export function noticeElements(markdown) {
  /** @type {HTMLElement[]} */
  const out = [];
  for (const token of Lexer.lex(markdown)) {
    let element;
    if (token.type === "heading") {
      element = document.createElement(token.depth <= 2 ? "h3" : "h4");
      element.textContent = token.text;
    } else if (token.type === "paragraph") {
      element = document.createElement("p");
      element.textContent = token.text;
    } else if (token.type === "code") {
      element = document.createElement("pre");
      element.textContent = token.text;
    } else {
      continue;
    }
    out.push(element);
  }
  return out;
}

export class AboutPanel {
  /**
   * @param {ReturnType<typeof aboutPanelElements>} elements
   * @param {{ version: () => Promise<string>, fetchNotices?: () => Promise<string> }} options
   *   version(): the running program's version
   */
  constructor({ panel, icon, version, noticesButton, notices, closeButton }, options) {
    this.panel = panel;
    this.version = version;
    this.noticesButton = noticesButton;
    this.notices = notices;
    this.options = options;
    /** @type {HTMLElement | null} where focus goes back to */
    this.returnTo = null;
    icon.setAttribute("src", iconUrl);
    closeButton.addEventListener("click", () => this.closeAndReturnFocus());
    noticesButton.addEventListener("click", () => this.showNotices());
    panel.addEventListener("keydown", (event) => this.onKey(event));
    // A press on the backdrop, outside the card, closes it.
    panel.addEventListener("pointerdown", (event) => {
      if (event.target === panel) this.closeAndReturnFocus();
    });
  }

  isOpen() {
    return !this.panel.hidden;
  }

  open() {
    if (!this.isOpen()) {
      const active = document.activeElement;
      this.returnTo = active instanceof HTMLElement && active !== document.body ? active : null;
    }
    this.panel.hidden = false;
    this.panel.querySelector("button")?.focus();
    return this.options.version().then(
      (version) => {
        if (version) this.version.textContent = version;
      },
      () => {},
    );
  }

  close() {
    this.panel.hidden = true;
  }

  // Escape and the close button: focus goes back to where it was.
  closeAndReturnFocus() {
    if (!this.isOpen()) return;
    this.close();
    if (this.returnTo?.isConnected) this.returnTo.focus();
    this.returnTo = null;
  }

  // Escape closes the panel and goes no further (the settings page below
  // would close too); Tab stays among the panel's controls.
  /** @param {KeyboardEvent} event */
  onKey(event) {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      this.closeAndReturnFocus();
      return;
    }
    if (event.key === "Tab") {
      keepTabWithin(event, all(this.panel, "button, [tabindex]").filter((element) => !element.closest("[hidden]")));
    }
  }

  async showNotices() {
    this.noticesButton.setAttribute("aria-expanded", "true");
    this.notices.hidden = false;
    if (this.notices.dataset.loaded) {
      this.notices.focus();
      return;
    }
    this.notices.setAttribute("aria-busy", "true");
    this.notices.replaceChildren(line("正在读取第三方声明…"));
    try {
      const fetchNotices =
        this.options.fetchNotices ??
        (async () => {
          const response = await fetch(NOTICES_URL);
          if (!response.ok) throw new Error(String(response.status));
          return response.text();
        });
      this.notices.replaceChildren(...noticeElements(await fetchNotices()));
      this.notices.dataset.loaded = "true";
    } catch {
      this.notices.replaceChildren(line("第三方声明暂时无法读取。"));
    } finally {
      this.notices.removeAttribute("aria-busy");
    }
    this.notices.focus();
  }
}

/** @param {string} text */
function line(text) {
  const p = document.createElement("p");
  p.className = "panel-empty";
  p.textContent = text;
  return p;
}

/** @param {(id: string) => HTMLElement} $ */
export const aboutPanelElements = ($) => ({
  panel: $("about-panel"),
  icon: $("about-icon"),
  version: $("about-version"),
  noticesButton: $("about-notices-toggle"),
  notices: $("about-notices"),
  closeButton: $("about-close"),
});

// The panel's markup, written once into the skeleton.
export function aboutMarkup() {
  return `
<div id="about-panel" class="about-backdrop" hidden>
  <section class="about-card" role="dialog" aria-modal="true" aria-labelledby="about-title">
    <button id="about-close" class="icon-button about-close" type="button" title="关闭" aria-label="关闭">${icon("close")}</button>
    <img id="about-icon" class="about-icon" alt="" width="72" height="72" />
    <h2 id="about-title" class="about-name">静笺 <span class="brand-en">Nolu</span></h2>
    <p class="about-version">版本 <output id="about-version">${BUILT_VERSION}</output></p>
    <p class="about-summary">安静的 Markdown 阅读器，附带轻量编辑。</p>
    <p class="about-licence">以 MIT 许可证发布 · © 2026 The Nolu developers</p>
    <button id="about-notices-toggle" class="text-button" type="button" aria-controls="about-notices" aria-expanded="false">第三方声明</button>
    <div id="about-notices" class="about-notices" tabindex="-1" aria-label="第三方声明" hidden></div>
  </section>
</div>`;
}
