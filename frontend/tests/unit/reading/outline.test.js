// The outline's list of headings: a very long one is made in pieces, and
// filtering or scrolling to its end brings in the rest.
import { describe, expect, it } from "vitest";
import { OUTLINE_PIECE, Outline, outlineAllowed } from "../../../src/reading/outline.js";

function mounted() {
  document.body.innerHTML = `
    <div id="app"><aside id="outline"><span id="count"></span><button id="close"></button>
    <input id="filter"><nav id="items"></nav><p id="none" hidden></p></aside></div>`;
  const $ = (id) => document.getElementById(id);
  const outline = new Outline(
    {
      app: $("app"),
      panel: $("outline"),
      count: $("count"),
      closeButton: $("close"),
      filter: $("filter"),
      items: $("items"),
      noResults: $("none"),
    },
    { context: () => ({ hasDocument: false, editing: false, focusMode: false }), onApply: () => {}, goTo: () => {} },
  );
  return { outline, $ };
}

const headings = (n) => Array.from({ length: n }, (_, i) => ({ id: `md-h${i}`, text: `h${i}`, level: 1 + (i % 3) }));
const links = ($) => $("items").querySelectorAll("a");

describe("outline", () => {
  it("a short outline is made at once", () => {
    const { outline, $ } = mounted();
    outline.rebuild(headings(30));
    expect(links($).length).toBe(30);
    expect($("count").textContent).toBe("30");
    expect(links($)[1].style.getPropertyValue("--depth")).toBe("1");
  });

  it("the same headings again keep the list and its mark; a changed heading makes it again", () => {
    const { outline, $ } = mounted();
    outline.rebuild(headings(30));
    outline.mark("md-h3");
    const first = links($)[0];
    outline.rebuild(headings(30));
    expect(links($)[0]).toBe(first);
    expect($("items").querySelector("a.active").dataset.heading).toBe("md-h3");
    const changed = headings(30);
    changed[29] = { ...changed[29], level: 1 };
    outline.rebuild(changed);
    expect(links($)[0]).not.toBe(first);
    expect(links($)[29].style.getPropertyValue("--depth")).toBe("0");
  });

  it("a very long one comes in pieces as it is scrolled to its end", () => {
    const { outline, $ } = mounted();
    const total = OUTLINE_PIECE * 2 + 10;
    outline.rebuild(headings(total));
    expect($("count").textContent).toBe(String(total));
    expect(links($).length).toBe(OUTLINE_PIECE);
    $("items").dispatchEvent(new Event("scroll"));
    expect(links($).length).toBe(OUTLINE_PIECE * 2);
    $("items").dispatchEvent(new Event("scroll"));
    $("items").dispatchEvent(new Event("scroll"));
    expect(links($).length).toBe(total);
    expect(links($)[total - 1].dataset.heading).toBe(`md-h${total - 1}`);
  });

  it("filtering finds headings not made yet; a new document starts over", () => {
    const { outline, $ } = mounted();
    outline.rebuild(headings(OUTLINE_PIECE * 3));
    $("filter").value = `h${OUTLINE_PIECE * 3 - 1}`;
    $("filter").dispatchEvent(new Event("input"));
    const shown = [...links($)].filter((link) => !link.hidden);
    expect(shown.map((link) => link.dataset.heading)).toEqual([`md-h${OUTLINE_PIECE * 3 - 1}`]);
    $("filter").value = "";
    $("filter").dispatchEvent(new Event("input"));
    outline.rebuild(headings(5));
    expect(links($).length).toBe(5);
    $("items").dispatchEvent(new Event("scroll"));
    expect(links($).length).toBe(5);
  });

  it("marks the heading being read with aria-current, also on a link made later", () => {
    const { outline, $ } = mounted();
    const current = () => [...$("items").querySelectorAll("a.active")].map((a) => [a.dataset.heading, a.getAttribute("aria-current")]);
    outline.rebuild(headings(OUTLINE_PIECE + 5));
    outline.mark("md-h3");
    expect(current()).toEqual([["md-h3", "location"]]);
    outline.mark("md-h4");
    expect(current()).toEqual([["md-h4", "location"]]);
    expect($("items").querySelectorAll("[aria-current]")).toHaveLength(1);
    // Described as the current section too, and only while it is.
    expect([...$("items").querySelectorAll("[aria-describedby]")].map((a) => [a.dataset.heading, a.getAttribute("aria-describedby")])).toEqual([
      ["md-h4", "outline-current-note"],
    ]);
    // Hidden outline: nothing to follow, so the far link is not made yet,
    // and gets the mark once it is.
    const far = `md-h${OUTLINE_PIECE + 2}`;
    outline.mark(far);
    expect(current()).toEqual([]);
    $("items").dispatchEvent(new Event("scroll"));
    expect(current()).toEqual([[far, "location"]]);
    // A new outline forgets the mark.
    outline.rebuild(headings(3));
    expect(outline.marked).toBe("");
    expect(current()).toEqual([]);
  });

  it("following makes the pieces up to the marked link while the outline shows", () => {
    const { outline, $ } = mounted();
    outline.shown = () => true;
    outline.rebuild(headings(OUTLINE_PIECE * 3));
    outline.mark(`md-h${OUTLINE_PIECE * 2 + 1}`);
    expect(links($).length).toBe(OUTLINE_PIECE * 3);
    expect($("items").querySelector("a.active").dataset.heading).toBe(`md-h${OUTLINE_PIECE * 2 + 1}`);
  });
});

describe("when the outline may show", () => {
  it.each([
    ["beside a document being read", { hasDocument: true, editing: false, focusMode: false }, true],
    ["without a document", { hasDocument: false, editing: false, focusMode: false }, false],
    ["beside the editor", { hasDocument: true, editing: true, focusMode: false }, false],
    ["in focus mode", { hasDocument: true, editing: false, focusMode: true }, false],
  ])("%s", (_, context, allowed) => {
    expect(outlineAllowed(context)).toBe(allowed);
  });
});
