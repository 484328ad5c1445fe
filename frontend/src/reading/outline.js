// The outline panel: when it shows, its list of headings, the filter and the
// mark on the section being read. Owns #outline and what is inside it.
import * as preferences from "../settings/preferences.js";

export const NARROW = "(max-width: 720px)";
// Links made at a time: a document of a hundred thousand headings gets the
// rest as the outline is scrolled towards its end, or all of them once it is
// filtered.
export const OUTLINE_PIECE = 200;

const sameHeadings = (a, b) =>
  a.length === b.length && a.every((heading, k) => heading.id === b[k].id && heading.text === b[k].text && heading.level === b[k].level);

// When the outline may show at all: beside a document being read, not
// beside the editor and not in focus mode.
/** @param {{ hasDocument: boolean, editing: boolean, focusMode: boolean }} context */
export const outlineAllowed = ({ hasDocument, editing, focusMode }) => hasDocument && !editing && !focusMode;

export class Outline {
  /**
   * @param {ReturnType<typeof outlineElements>} elements
   * @param {object} options
   * @param {() => { hasDocument: boolean, editing: boolean, focusMode: boolean }} options.context
   *   what decides whether the outline may show
   * @param {(shown: boolean) => void} options.onApply lets the toolbar, layout and hints follow
   * @param {(id: string) => void} options.goTo
   */
  constructor({ app, panel, count, closeButton, filter, items, noResults, toggle }, { context, onApply, goTo }) {
    this.app = app;
    this.panel = panel;
    this.count = count;
    this.filter = filter;
    this.items = items;
    this.noResults = noResults;
    this.context = context;
    this.onApply = onApply;
    this.goTo = goTo;
    // Whether the user wants the outline, as stored; and whether its floating
    // form was closed for now in a narrow window.
    this.wanted = preferences.flag("nolu-outline");
    this.dismissed = false;
    globalThis.matchMedia?.(NARROW).addEventListener?.("change", (event) => {
      if (event.matches || !this.dismissed) return;
      this.dismissed = false;
      this.apply();
    });
    /** @type {Array<{ id: string, text: string, level: number }> | null} */
    this.headings = null;
    // The heading whose link carries the mark.
    this.marked = "";
    this.active = null;
    closeButton.addEventListener("click", () => {
      this.wanted = false;
      this.apply();
    });
    filter.addEventListener("input", () => this.applyFilter());
    items.addEventListener(
      "scroll",
      () => {
        if (items.scrollTop + 2 * items.clientHeight >= items.scrollHeight) this.addPiece();
      },
      { passive: true },
    );
    // One listener for every link: a long document has tens of thousands.
    items.addEventListener("click", (event) => {
      const link = event.target instanceof Element ? event.target.closest("a[data-heading]") : null;
      if (!link || !items.contains(link)) return;
      event.preventDefault();
      this.goTo(/** @type {HTMLElement} */ (link).dataset.heading);
      this.closeOverlay();
    });
    // Floating over the article, the outline closes on a press outside it.
    document.addEventListener("pointerdown", (event) => {
      const target = /** @type {Node} */ (event.target);
      if (!this.isOverlay() || panel.contains(target) || toggle?.contains(target)) return;
      this.closeOverlay();
    });
  }

  // Whether the outline may show now.
  allowed() {
    return outlineAllowed(this.context());
  }

  shown() {
    return this.wanted && !this.dismissed && this.allowed();
  }

  // Whether the outline shows floating over the article (a narrow window).
  isOverlay() {
    return this.shown() && Boolean(globalThis.matchMedia?.(NARROW).matches);
  }

  // A floating outline closes once it has served: after a heading is chosen,
  // on Escape and on a press outside. The wish stays, for a wider window.
  // Returns whether it closed.
  closeOverlay() {
    if (!this.isOverlay()) return false;
    this.dismissed = true;
    this.apply();
    return true;
  }

  apply() {
    const shown = this.shown();
    this.panel.hidden = !shown;
    this.app.classList.toggle("with-outline", shown);
    preferences.set("nolu-outline", this.wanted);
    // An outline that shows again brings the marked link into view.
    if (shown && this.marked) this.mark(this.marked);
    this.onApply(shown);
  }

  toggle() {
    if (this.dismissed) {
      this.dismissed = false;
      this.wanted = true;
    } else {
      this.wanted = !this.wanted;
    }
    this.apply();
  }

  // The same headings again (the finished render's after the early list of
  // a long document) leave the list as it is: making it again costs a
  // layout of the list and forgets the mark.
  rebuild(headings) {
    if (this.headings && sameHeadings(this.headings, headings)) return;
    this.headings = headings;
    this.items.replaceChildren();
    this.pending = null;
    this.links = new Map();
    this.index = new Map(headings.map((heading, k) => [heading.id, k]));
    this.active = null;
    this.marked = "";
    this.count.textContent = String(headings.length);
    this.noResults.hidden = true;
    if (!headings.length) {
      const empty = document.createElement("p");
      empty.className = "outline-empty";
      empty.textContent = "文档中暂无标题。\n使用 # 标题可生成目录。";
      this.items.append(empty);
      return;
    }
    // A loop, not Math.min(...list): a list of some 125,000 headings would
    // not fit on the call stack as arguments.
    let minLevel = 6;
    for (const heading of headings) if (heading.level < minLevel) minLevel = heading.level;
    this.pending = { headings, minLevel, next: 0 };
    this.addPiece();
    this.applyFilter();
  }

  // The next OUTLINE_PIECE links, or all that are left.
  addPiece(all = false) {
    const pending = this.pending;
    if (!pending) return;
    const { headings, minLevel } = pending;
    const end = all ? headings.length : Math.min(headings.length, pending.next + OUTLINE_PIECE);
    const links = document.createDocumentFragment();
    for (let k = pending.next; k < end; k++) {
      const heading = headings[k];
      const link = document.createElement("a");
      link.href = `#${encodeURIComponent(heading.id)}`;
      link.textContent = heading.text;
      link.title = heading.text;
      link.dataset.heading = heading.id;
      link.style.setProperty("--depth", String(Math.min(heading.level - minLevel, 3)));
      this.links.set(heading.id, link);
      if (heading.id === this.marked) this.activate(link);
      links.append(link);
    }
    pending.next = end;
    if (end === headings.length) this.pending = null;
    this.items.append(links);
  }

  applyFilter() {
    const query = this.filter.value.trim().toLocaleLowerCase();
    const total = this.headings?.length ?? 0;
    if (!query && !this.filtered) {
      this.noResults.hidden = true;
      this.count.textContent = String(total);
      return;
    }
    this.filtered = Boolean(query);
    if (query) this.addPiece(true);
    const links = [...this.items.querySelectorAll("a")];
    let visible = 0;
    for (const link of links) {
      const match = !query || link.textContent.toLocaleLowerCase().includes(query);
      link.hidden = !match;
      if (match) visible++;
    }
    this.noResults.hidden = !(query && links.length && !visible);
    // While filtered, the count is of the headings that match.
    this.count.textContent = query ? `${visible} / ${total}` : String(total);
  }

  // The heading being read gets the mark; with following on, its link is
  // brought into the middle of the list when it is partly out of view.
  mark(id) {
    this.marked = id;
    if (this.active) {
      this.active.classList.remove("active");
      this.active.removeAttribute("aria-current");
      this.active.removeAttribute("aria-describedby");
      this.active = null;
    }
    const k = this.index?.get(id);
    if (k === undefined) return;
    const follow = preferences.flag("nolu-outline-follow") && this.shown();
    // A link not made yet is made when following needs it.
    while (follow && !this.links.has(id) && this.pending) this.addPiece();
    const link = this.links.get(id);
    if (!link) return;
    this.activate(link);
    if (follow && !link.hidden) this.follow(link);
  }

  // The mark is said too: not every screen reader reads aria-current out,
  // so the link is also described as the current section.
  activate(link) {
    link.classList.add("active");
    link.setAttribute("aria-current", "location");
    link.setAttribute("aria-describedby", "outline-current-note");
    this.active = link;
  }

  follow(link) {
    const list = this.items.getBoundingClientRect();
    const box = link.getBoundingClientRect();
    if (box.top >= list.top && box.bottom <= list.bottom) return;
    this.items.scrollTop += box.top - list.top - (list.height - box.height) / 2;
  }
}

/** @param {(id: string) => HTMLElement} $ */
export const outlineElements = ($) => ({
  app: $("app"),
  panel: $("outline"),
  count: $("outline-count"),
  closeButton: $("outline-close"),
  filter: /** @type {HTMLInputElement} */ ($("outline-filter")),
  items: $("outline-items"),
  noResults: $("outline-no-results"),
  toggle: $("outline-toggle"),
});
