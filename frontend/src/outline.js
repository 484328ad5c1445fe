// The outline panel: when it shows, its list of headings and the filter.
import * as preferences from "./preferences.js";
import { hasDocument, state } from "./state.js";

export const NARROW = "(max-width: 720px)";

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
    this.count.textContent = String(headings.length);
    this.noResults.hidden = true;
    if (!headings.length) {
      const empty = document.createElement("p");
      empty.className = "outline-empty";
      empty.textContent = "文档中暂无标题。\n使用 # 标题可生成目录。";
      this.items.append(empty);
      return;
    }
    const minLevel = Math.min(...headings.map((h) => h.level));
    for (const heading of headings) {
      const link = document.createElement("a");
      link.href = `#${encodeURIComponent(heading.id)}`;
      link.textContent = heading.text;
      link.title = heading.text;
      link.dataset.heading = heading.id;
      link.style.setProperty("--depth", String(Math.min(heading.level - minLevel, 3)));
      link.addEventListener("click", (event) => {
        event.preventDefault();
        this.goTo(heading.id);
        if (globalThis.matchMedia?.(NARROW).matches) {
          state.outlineWanted = false;
          this.apply();
        }
      });
      this.items.append(link);
    }
    this.applyFilter();
  }

  applyFilter() {
    const query = this.filter.value.trim().toLocaleLowerCase();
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
