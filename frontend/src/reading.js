// Moving through the shown document: reading progress, the back-to-top
// button and jumps to headings and anchors.
import { hasDocument } from "./state.js";
import { rendering, renderFinished } from "./markdown/render.js";

const smooth = () =>
  globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ? "auto" : "smooth";

export class Reading {
  constructor({ reader, article, backTop, onProgress }) {
    Object.assign(this, { reader, article, backTop, onProgress });
    this.timer = 0;
    reader.addEventListener(
      "scroll",
      () => {
        if (!this.timer) this.timer = setTimeout(() => ((this.timer = 0), this.track()), 16);
      },
      { passive: true },
    );
    backTop.addEventListener("click", () => reader.scrollTo({ top: 0, behavior: smooth() }));
  }

  track() {
    if (!hasDocument()) return;
    const { scrollTop, scrollHeight, clientHeight } = this.reader;
    const max = scrollHeight - clientHeight;
    const progress = max > 3 ? Math.min(100, Math.max(0, Math.round((scrollTop / max) * 100))) : 100;
    this.backTop.hidden = scrollTop < 300;
    this.onProgress(progress);
  }

  // An id of the article, or its "md-" form; closed folds around it open.
  // A target not shown yet is waited for while the document still renders.
  async goToAnchor(id) {
    const inside = (element) => element && this.article.contains(element) && element;
    const find = () => inside(document.getElementById(id)) || inside(document.getElementById(`md-${id}`));
    let target = find();
    if (!target && rendering(this.article)) {
      await renderFinished(this.article);
      target = find();
    }
    if (!target) return;
    for (let node = target.parentElement; node && node !== this.article; node = node.parentElement) {
      if (node.tagName === "DETAILS") node.open = true;
    }
    target.scrollIntoView({ block: "start", behavior: smooth() });
  }
}
