import { beforeEach, describe, expect, it, vi } from "vitest";
import { FindBar, findBarElements } from "../../../src/find/find-bar.js";

const $ = (id) => document.getElementById(id);

let editing;
let bar;

function setup(html = "", source = "") {
  document.body.innerHTML = `
    <div id="find-bar" hidden>
      <input id="find-input" type="search">
      <select id="find-scope"><option value="preview">正文</option><option value="source">源文</option></select>
      <span id="find-count">输入关键词</span>
      <button id="find-prev" disabled></button><button id="find-next" disabled></button><button id="find-close"></button>
    </div>
    <article id="markdown">${html}</article>
    <textarea id="editor"></textarea>`;
  $("editor").value = source;
  // jsdom lays nothing out.
  Element.prototype.scrollIntoView = vi.fn();
  editing = false;
  // The editor pane as the find bar uses it, over a plain text area.
  const area = $("editor");
  const editor = {
    text: () => area.value,
    // The text area is not scrolled: its view starts at the text's start.
    topOffset: () => 0,
    focus: () => area.focus(),
    select: (from, to, focus) => {
      if (focus) area.focus();
      area.setSelectionRange(from, to);
    },
  };
  bar = new FindBar({
    ...findBarElements($),
    article: $("markdown"),
    editor,
    editing: () => editing,
    onOpenChange: () => {},
    returnFocus: () => {},
  });
}

const count = () => $("find-count").textContent;
const press = (key, shiftKey = false) =>
  $("find-input").dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true }));
const searchFor = (text) => {
  $("find-input").value = text;
  bar.search(true);
};

beforeEach(() => setup());

describe("the source scope", () => {
  it("selects the matched characters of the editor text, also after letters that grow in lower case", () => {
    const source = "İİİ x\nİstanbul İx X";
    setup("<p>preview</p>", source);
    editing = true;
    bar.open();
    $("find-scope").value = "source";
    searchFor("x");
    const selected = () => source.slice($("editor").selectionStart, $("editor").selectionEnd);
    const at = () => $("editor").selectionStart;
    expect([count(), at(), selected()]).toEqual(["1 / 3", 4, "x"]);
    // The query is still being typed: its keys must not land on the text.
    expect(document.activeElement).toBe($("find-input"));
    // A step asked for from elsewhere (the menu) hands the match to the editor.
    $("find-input").blur();
    bar.nextMatch();
    expect([count(), at(), selected()]).toEqual(["2 / 3", 16, "x"]);
    expect(document.activeElement).toBe($("editor"));
    bar.nextMatch();
    expect([count(), at(), selected()]).toEqual(["3 / 3", 18, "X"]);
    bar.nextMatch(true);
    expect(count()).toBe("2 / 3");
    expect($("markdown").querySelector("mark")).toBeNull();
  });

  it("is offered only while editing, and falls back to the preview otherwise", () => {
    setup("<p>abc</p>", "abc abc");
    editing = true;
    bar.open();
    expect($("find-scope").querySelector('[value="source"]').disabled).toBe(false);
    $("find-scope").value = "source";
    searchFor("abc");
    expect(count()).toBe("1 / 2");
    editing = false;
    bar.refresh();
    expect($("find-scope").value).toBe("preview");
    expect($("find-scope").querySelector('[value="source"]').disabled).toBe(true);
    expect(count()).toBe("1 / 1");
    expect($("markdown").querySelectorAll("mark.search-current")).toHaveLength(1);
  });
});

describe("the count", () => {
  it.each([
    ["", "输入关键词"],
    ["zzz", "无匹配"],
    ["abc", "1 / 2"],
  ])("reads for %j after a search that jumps: %j", (query, expected) => {
    setup("<p>abc</p><p>ABC</p>");
    bar.open();
    searchFor(query);
    expect(count()).toBe(expected);
  });

  it("tells how many matches there are on opening, with no match chosen", () => {
    setup("<p>abc</p><p>ABC</p>");
    $("find-input").value = "b";
    bar.open();
    expect(count()).toBe("2 处匹配");
    bar.close();
    $("find-input").value = "q";
    bar.open();
    expect(count()).toBe("0 处匹配");
  });

  it("shows the limit with a plus while stepping", () => {
    setup(`<p>${"word ".repeat(2100)}</p>`);
    bar.open();
    searchFor("WORD");
    expect(count()).toBe("1 / 2000+");
    press("Enter", true);
    expect(count()).toBe("2000 / 2000+");
  });

  it("keeps the chosen match when the article is searched again", () => {
    setup("<p>one x two x three x</p>");
    bar.open();
    searchFor("x");
    press("Enter");
    expect(count()).toBe("2 / 3");
    bar.refresh();
    expect(count()).toBe("2 / 3");
    const current = [...$("markdown").querySelectorAll("mark.search-current")];
    expect(current).toHaveLength(1);
    expect(current[0].previousSibling.data).toBe(" two ");
  });
});

describe("keys and closing", () => {
  it("steps with Enter and Shift+Enter, and Escape closes leaving the article as it was", () => {
    setup("<p>a<strong>b</strong>c abc</p>");
    const before = $("markdown").innerHTML;
    bar.open();
    searchFor("bc");
    const steps = [];
    for (const shift of [false, false, true, true]) {
      press("Enter", shift);
      steps.push(count());
    }
    expect(steps).toEqual(["2 / 2", "1 / 2", "2 / 2", "1 / 2"]);
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true });
    const reached = vi.fn();
    document.addEventListener("keydown", reached);
    $("find-input").dispatchEvent(escape);
    document.removeEventListener("keydown", reached);
    expect(reached).not.toHaveBeenCalled();
    expect($("find-bar").hidden).toBe(true);
    expect($("markdown").innerHTML).toBe(before);
  });

  it("leaves Enter on the bar's buttons to the buttons", () => {
    setup("<p>ab ab ab</p>");
    bar.open();
    searchFor("ab");
    const onPrevious = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    $("find-prev").dispatchEvent(onPrevious);
    expect(onPrevious.defaultPrevented).toBe(false);
    expect(count()).toBe("1 / 3");
    $("find-prev").click();
    expect(count()).toBe("3 / 3");
  });

  it("opens on the next-match command when closed and steps when open", () => {
    setup("<p>ab ab</p>");
    $("find-input").value = "ab";
    bar.nextMatch();
    expect($("find-bar").hidden).toBe(false);
    expect(count()).toBe("2 处匹配");
    bar.nextMatch();
    expect(count()).toBe("1 / 2");
    bar.nextMatch(true);
    expect(count()).toBe("2 / 2");
  });
});
