// The outline panel: when it shows, its list of headings and the filter.
import * as preferences from "./preferences.js";
import { hasDocument, state } from "./state.js";

export const NARROW = "(max-width: 720px)";
// Links made at a time: a document of a hundred thousand headings gets the
// rest as the outline is scrolled towards its end, or all of them once it is
// filtered.
export const OUTLINE_PIECE = 2000;

export class Outline {
  constructor({ app, panel, count, closeButton, filter, items, noResults, onApply, goTo }) {
    Object.assign(this, { app, panel, count, filter, items, noResults });
    // onApply(shown): lets the toolbar, layout and hints follow.
    this.onApply = onApply;
    this.goTo = goTo;
    closeButton.addEventListener("click", () => {
      state.outlineWanted = false;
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
      const link = event.target.closest?.("a[data-heading]");
      if (!link || !items.contains(link)) return;
      event.preventDefault();
      this.goTo(link.dataset.heading);
      if (globalThis.matchMedia?.(NARROW).matches) {
        state.outlineWanted = false;
        this.apply();
      }
    });
  }

  shown() {
    return state.outlineWanted && hasDocument() && !state.editing && !state.focusMode;
  }

  apply() {
    const shown = this.shown();
    this.panel.hidden = !shown;
    this.app.classList.toggle("with-outline", shown);
    preferences.set("nolu-outline", state.outlineWanted);
    this.onApply(shown);
  }

  toggle() {
    state.outlineWanted = !state.outlineWanted;
    this.apply();
  }

  rebuild(headings) {
    this.items.replaceChildren();
    this.pending = null;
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
      links.append(link);
    }
    pending.next = end;
    if (end === headings.length) this.pending = null;
    this.items.append(links);
  }

  applyFilter() {
    const query = this.filter.value.trim().toLocaleLowerCase();
    if (!query && !this.filtered) {
      this.noResults.hidden = true;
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
  }
}
