// Where keyboard focus goes as panels open and close, and that it can be
// seen: the file menu's items, the recent panel, the settings page reopened
// by a command, and the settings sections' focus rings.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { focusedId, openLocalDocument, publishedDocument, startPreview } from "./preview.mjs";

let preview;

before(async () => {
  preview = await startPreview();
});

after(async () => {
  await preview?.close();
});

const hidden = (page, selector) => page.$eval(selector, (element) => element.hidden);
const insideRecentPanel = (page) =>
  page.evaluate(() => document.getElementById("recent-panel").contains(document.activeElement));

// Opens the file menu from its toggle with the keyboard and moves to an item.
async function chooseFromFileMenu(page, keys) {
  await page.focus("#file-menu-toggle");
  await page.keyboard.press("Enter");
  assert.equal(await hidden(page, "#file-menu"), false);
  for (const key of keys) await page.keyboard.press(key);
  const item = await focusedId(page);
  await page.keyboard.press("Enter");
  return item;
}

describe("file menu items chosen with the keyboard", () => {
  const CASES = [
    // name, keys to the item, the item, whether a document is open, where
    // focus goes: the new document's editor, or back to the menu's toggle
    ["new document", [], "new-file", false, "editor"],
    ["print", ["End"], "print-document", true, "file-menu-toggle"],
  ];
  for (const [name, keys, id, withDocument, focused] of CASES) {
    it(`moves focus to ${focused} after "${name}"`, async () => {
      const { page, errors } = await preview.openPage();
      if (withDocument) await openLocalDocument(page, "notes.md", "# 笔记\n\n正文。\n");
      await page.evaluate(() => {
        window.print = () => {};
      });
      assert.equal(await chooseFromFileMenu(page, keys), id);
      assert.equal(await hidden(page, "#file-menu"), true);
      // The new document's editor is loaded on its first use: focus goes to
      // it once it is there.
      await page
        .waitForFunction((id) => document.activeElement?.id === id, focused, { timeout: 10_000 })
        .catch(async () => assert.equal(await focusedId(page), focused));
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  it("moves focus into the recent panel it opens, and Escape takes it to the panel's anchor", async () => {
    const { page } = await preview.openPage();
    assert.equal(await chooseFromFileMenu(page, ["ArrowDown"]), "recent-toggle");
    assert.equal(await hidden(page, "#file-menu"), true);
    assert.equal(await hidden(page, "#recent-panel"), false);
    assert.equal(await insideRecentPanel(page), true);
    // The only enabled control: clearing needs the desktop app.
    assert.equal(await focusedId(page), "close-recent");
    await page.keyboard.press("Escape");
    assert.equal(await hidden(page, "#recent-panel"), true);
    assert.equal(await focusedId(page), "quick-recent");
    await page.close();
  });
});

describe("the recent panel in the app", () => {
  const ENTRY = { name: "notes.md", path: "/home/me/notes.md", missing: false };
  const CASES = [
    ["no entries", []],
    ["one entry", [ENTRY]],
  ];
  for (const [name, entries] of CASES) {
    it(`keeps focus inside once its list has loaded (${name})`, async () => {
      const { page } = await preview.openPage({
        bridge: { "Reader.Current": null, "Reader.BackgroundMode": false, "Reader.RecoveryDrafts": [], "Reader.Recent": entries },
      });
      await chooseFromFileMenu(page, ["ArrowDown"]);
      await page.waitForFunction(() => !document.getElementById("recent-items").hasAttribute("aria-busy"));
      assert.equal(await page.$$eval("#recent-items .recent-row", (rows) => rows.length), entries.length);
      assert.equal(await insideRecentPanel(page), true);
      await page.close();
    });
  }
});

describe("the settings page reopened by a command", () => {
  const emit = (page, id) => page.evaluate((command) => window.__emit("menu-command", command), id);
  const CASES = [
    // name, element focused first, how the page is opened, then the commands
    ["shortcuts while open from the toolbar", "settings-toggle", "Enter", ["shortcuts"]],
    ["shortcuts twice", "open", null, ["shortcuts", "shortcuts"]],
    ["settings, then shortcuts", "settings-toggle", "Enter", ["settings", "shortcuts"]],
  ];
  for (const [name, start, key, commands] of CASES) {
    it(`returns focus on Escape to where it was before: ${name}`, async () => {
      const { page } = await preview.openPage({
        bridge: { "Reader.Current": null, "Reader.BackgroundMode": false, "Reader.RecoveryDrafts": [] },
      });
      await page.focus(`#${start}`);
      if (key) await page.keyboard.press(key);
      for (const command of commands) await emit(page, command);
      assert.equal(await hidden(page, "#settings-panel"), false);
      assert.equal(await page.$eval("#settings-tab-shortcuts", (t) => t.getAttribute("aria-selected")), "true");
      assert.equal(await hidden(page, "#settings-shortcuts"), false);

      await page.keyboard.press("Escape");
      assert.equal(await hidden(page, "#settings-panel"), true);
      assert.equal(await focusedId(page), start);
      assert.equal(await page.$eval("#settings-toggle", (b) => b.getAttribute("aria-expanded")), "false");
      await page.close();
    });
  }
});

describe("focus rings on the settings page", () => {
  it("shows the page's focus ring on every section reached with Tab", async () => {
    const { page } = await preview.openPage();
    await page.focus("#settings-toggle");
    await page.keyboard.press("Enter");
    const ring = (selector) =>
      page.$eval(selector, (element) => {
        const style = getComputedStyle(element);
        return { style: style.outlineStyle, width: parseFloat(style.outlineWidth), color: style.outlineColor };
      });
    // The ring a tab shows when reached from the keyboard, for comparison.
    const tabRing = await ring("#settings-tab-appearance");
    assert.notEqual(tabRing.style, "none");

    const sections = await page.$$eval("[data-settings-tab]", (tabs) => tabs.map((t) => t.dataset.settingsTab));
    assert.equal(sections.length, 5);
    for (const [index, section] of sections.entries()) {
      if (index > 0) {
        await page.focus(`#settings-tab-${sections[index - 1]}`);
        await page.keyboard.press("ArrowDown");
      }
      assert.equal(await focusedId(page), `settings-tab-${section}`);
      // Tab leaves the navigation for the section shown.
      for (let presses = 0; presses < 3 && (await focusedId(page)) !== `settings-${section}`; presses++) {
        await page.keyboard.press("Tab");
      }
      assert.equal(await focusedId(page), `settings-${section}`);
      const sectionRing = await ring(`#settings-${section}`);
      assert.deepEqual(
        { section, style: sectionRing.style, color: sectionRing.color, wide: sectionRing.width >= 2 },
        { section, style: tabRing.style, color: tabRing.color, wide: true },
      );
      // The ring's top edge is not cut off by the scrolling content.
      const reach = await page.$eval(`#settings-${section}`, (element) => {
        const style = getComputedStyle(element);
        const ringTop =
          element.getBoundingClientRect().top - parseFloat(style.outlineOffset) - parseFloat(style.outlineWidth);
        return ringTop - element.closest(".settings-content").getBoundingClientRect().top;
      });
      assert.ok(reach >= 0, `the ${section} ring starts ${reach}px above the scrolling content`);
    }
    await page.close();
  });
});

// A document as the backend publishes it, for the cases in the app.
const DOC = publishedDocument();
const NOTES = `# 笔记

第一段，有[链接](https://example.com/)和脚注[^1]。

## 任务

- [x] 写完
- [ ] 校对

| 事项 | 做法 |
| --- | --- |
| 打开 | 拖入 |

\`\`\`js
const x = 1;
\`\`\`

[^1]: 脚注。
`;
const APP = {
  "Reader.Current": { ...DOC, markdown: NOTES },
  "Reader.BackgroundMode": false,
  "Reader.RecoveryDrafts": [{ id: "DRAFT", name: "草稿.md", updatedAt: "", originalPath: "", error: "" }],
  "Reader.UpdateStatus": { $reject: "not built" },
  "Reader.SetDirty": null,
  "Reader.SyncRecovery": null,
  "Reader.Recent": [],
  "Reader.ExportPDF": "",
};

// Where focus went, in order, and what was focused when each dialog opened:
// said when focus ends up elsewhere than expected.
function traceFocus() {
  const trail = [];
  const name = (element) =>
    element instanceof Element ? `${element.localName}${element.id ? `#${element.id}` : ""}${element.className ? `.${element.className}` : ""}` : String(element);
  document.addEventListener("focusin", (event) => trail.push(`in ${name(event.target)}`), true);
  document.addEventListener("focusout", (event) => trail.push(`out ${name(event.target)}`), true);
  const showModal = HTMLDialogElement.prototype.showModal;
  HTMLDialogElement.prototype.showModal = function () {
    trail.push(`dialog opens with ${name(document.activeElement)} focused`);
    return showModal.call(this);
  };
  Object.defineProperty(window, "__focusTrail", { value: trail });
}

const focusTrail = (page) => page.evaluate(() => `focus went: ${window.__focusTrail.join(", ")}`);

async function openNotes(answers = {}) {
  const opened = await preview.openPage({ bridge: { ...APP, ...answers }, before: traceFocus });
  await opened.page.waitForSelector("#document-shell:not([hidden])");
  return opened;
}

describe("Escape takes focus back to where the panel or dialog was opened from", () => {
  const press = (key) => (page) => page.keyboard.press(key);
  const CASES = [
    // name, the control focused first, how the panel opens from there, what
    // shows once it is open, where focus is after Escape
    ["the file menu", "file-menu-toggle", press("Enter"), "#file-menu:not([hidden])", "file-menu-toggle"],
    ["the recent panel", "quick-recent", press("Enter"), "#recent-panel:not([hidden])", "quick-recent"],
    ["the find bar", "find-toggle", press("Enter"), "#find-bar:not([hidden])", "find-toggle"],
    ["the recovery panel from the draft banner", "recovery-open", press("Enter"), "#recovery-panel:not([hidden])", "recovery-open"],
    [
      "the recovery panel from the file menu",
      "file-menu-toggle",
      async (page) => {
        await page.keyboard.press("Enter");
        await page.focus("#recovery-toggle");
        await page.keyboard.press("Enter");
      },
      "#recovery-panel:not([hidden])",
      "file-menu-toggle",
    ],
    [
      "the export dialog from the file menu",
      "file-menu-toggle",
      async (page) => {
        await page.keyboard.press("Enter");
        await page.focus("#export-pdf");
        await page.keyboard.press("Enter");
      },
      // Gone from the page, not only closed: focus goes back when the
      // dialog's close event comes, a task after it closes.
      "dialog.export-dialog",
      "file-menu-toggle",
    ],
    ["the about panel", "open", (page) => page.evaluate(() => window.__emit("menu-command", "about")), "#about-panel:not([hidden])", "open"],
    ["the settings page", "settings-toggle", press("Enter"), "#settings-panel:not([hidden])", "settings-toggle"],
  ];
  for (const [name, start, open, shown, back] of CASES) {
    it(name, async () => {
      const { page, errors } = await openNotes();
      await page.waitForSelector("#recovery-banner:not([hidden])");
      await page.focus(`#${start}`);
      await open(page);
      await page.waitForSelector(shown);
      assert.notEqual(await focusedId(page), start, "focus moves into what opened");
      await page.keyboard.press("Escape");
      await page.waitForFunction((selector) => !document.querySelector(selector), shown);
      assert.equal(await focusedId(page), back, await focusTrail(page));
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  it("the recent panel from the start page's 更多…", async () => {
    const entries = Array.from({ length: 7 }, (_, i) => ({ name: `${i}.md`, path: `/home/me/${i}.md`, openedAt: "", missing: false }));
    const { page, errors } = await preview.openPage({ bridge: { ...APP, "Reader.Current": null, "Reader.Recent": entries } });
    await page.waitForSelector("#start-recent-more:not([hidden])");
    await page.focus("#start-recent-more");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#recent-panel:not([hidden])");
    await page.keyboard.press("Escape");
    assert.equal(await hidden(page, "#recent-panel"), true);
    assert.equal(await focusedId(page), "start-recent-more");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("the diff view of the conflict bar", async () => {
    const { page, errors } = await openNotes({ "Reader.Current": { ...DOC, markdown: "# 笔记\n\n正文。\n" } });
    await page.click("#edit-toggle");
    await page.waitForFunction(() => Boolean(document.getElementById("editor")?.cmTile?.root?.view));
    await page.focus("#editor");
    await page.keyboard.press("Control+End");
    await page.keyboard.type("我的修改。");
    await page.waitForFunction(() => document.getElementById("editor-dirty").textContent === "未保存");
    await page.evaluate((d) => window.__emit("document-changed", d), { ...DOC, markdown: "# 笔记\n\n外部修改。\n", revision: 4 });
    await page.waitForSelector("#conflict-bar:not([hidden])");
    await page.focus("#show-diff");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#diff-view:not([hidden])");
    assert.equal(await focusedId(page), "diff-close");
    await page.keyboard.press("Escape");
    assert.equal(await hidden(page, "#diff-view"), true);
    assert.equal(await focusedId(page), "show-diff");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("focus mode left from its exit button gives focus to the reading area", async () => {
    const { page, errors } = await openNotes();
    await page.evaluate(() => window.__emit("menu-command", "focus"));
    await page.waitForSelector("#focus-exit:not([hidden])");
    await page.focus("#focus-exit");
    await page.keyboard.press("Enter");
    assert.equal(await hidden(page, "#focus-exit"), true);
    assert.equal(await focusedId(page), "reader");
    assert.deepEqual(errors, []);
    await page.close();
  });
});

// Where focus is, as seen: the focused element's outline, or its own
// background, against what lies behind it. The canvas reads any CSS colour.
function focusIndicator() {
  const element = document.activeElement;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  const rgba = (colour) => {
    context.clearRect(0, 0, 1, 1);
    context.fillStyle = "#000";
    context.fillStyle = colour;
    context.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
    return a ? [(r * 255) / a, (g * 255) / a, (b * 255) / a, a / 255] : [0, 0, 0, 0];
  };
  // The colour of an element's background over everything beneath it.
  const backdrop = (start) => {
    const layers = [];
    for (let e = start; e; e = e.parentElement) {
      const colour = rgba(getComputedStyle(e).backgroundColor);
      if (colour[3] > 0) layers.push(colour);
      if (colour[3] >= 1) break;
    }
    let [r, g, b] = [255, 255, 255];
    for (const [lr, lg, lb, la] of layers.reverse()) {
      [r, g, b] = [lr * la + r * (1 - la), lg * la + g * (1 - la), lb * la + b * (1 - la)];
    }
    return [r, g, b];
  };
  const luminance = ([r, g, b]) => {
    const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const contrast = (a, b) => {
    const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (high + 0.05) / (low + 0.05);
  };
  const name =
    element.id ||
    `${element.tagName.toLowerCase()}${element.className && typeof element.className === "string" ? `.${element.className.split(" ")[0]}` : ""}` +
      (element.textContent ? ` "${element.textContent.trim().slice(0, 12)}"` : "");
  const style = getComputedStyle(element);
  if (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2) {
    const behind = parseFloat(style.outlineOffset) < 0 ? backdrop(element) : backdrop(element.parentElement);
    const ratio = contrast(rgba(style.outlineColor).slice(0, 3), behind);
    return { name, ok: ratio >= 3, how: `outline ${ratio.toFixed(2)}:1` };
  }
  const ratio = contrast(backdrop(element), backdrop(element.parentElement));
  return { name, ok: ratio >= 3, how: `background ${ratio.toFixed(2)}:1` };
}

// Moves focus with the key from the start until it comes back there (or
// leaves for the page's body), and tells how each stop shows its focus. Each
// stop is reached by a key, as a keyboard user reaches it.
async function stops(page, start, key, limit = 120) {
  await page.focus(start);
  const first = await page.evaluateHandle(() => document.activeElement);
  const seen = [];
  for (let n = 0; n < limit; n++) {
    // Tab indents in the editor; Escape first lets it move on.
    if (key === "Tab" && (await page.evaluate(() => document.activeElement?.id === "editor"))) await page.keyboard.press("Escape");
    await page.keyboard.press(key);
    if (await page.evaluate(() => document.activeElement === document.body)) break;
    seen.push(await page.evaluate(focusIndicator));
    if (await page.evaluate((element) => document.activeElement === element, first)) break;
  }
  await first.dispose();
  return seen;
}

describe("the reading area's focus", () => {
  it("takes focus without a ring when a document opens, and shows one when the keyboard brings it back", async () => {
    // No draft banner: nothing else asks for focus as the document opens.
    const { page, errors } = await openNotes({ "Reader.RecoveryDrafts": [] });
    const ring = () => page.evaluate(() => getComputedStyle(document.getElementById("reader")).outlineStyle);
    assert.equal(await focusedId(page), "reader");
    assert.equal(await ring(), "none");
    // The keys still scroll it at once.
    await page.keyboard.press("PageDown");
    await page.waitForFunction(() => document.getElementById("reader").scrollTop > 0);
    assert.equal(await ring(), "none");
    // Taken back there from the keyboard: the find bar, opened by the
    // menu's key and left with Escape.
    await page.evaluate(() => window.__emit("menu-command", "find"));
    await page.waitForSelector("#find-bar:not([hidden])");
    await page.keyboard.press("Escape");
    assert.equal(await focusedId(page), "reader");
    assert.equal(await ring(), "solid");
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("a visible focus ring in every theme", () => {
  const THEMES = ["warm", "sage", "light", "dark", "system"];
  const setTheme = (page, theme) =>
    page.evaluate((choice) => document.querySelector(`[data-theme-choice="${choice}"]`).click(), theme);
  const VIEWS = [
    // name, how the view is reached, where the walk starts, the key
    ["the reading layout", async () => {}, "#outline-toggle", "Tab"],
    ["the file menu", (page) => page.click("#file-menu-toggle"), "#new-file", "ArrowDown"],
    [
      "the editing layout",
      async (page) => {
        await page.click("#edit-toggle");
        await page.waitForFunction(() => Boolean(document.getElementById("editor")?.cmTile?.root?.view));
        await page.focus("#editor");
        await page.keyboard.type("改");
        await page.waitForSelector("#editing-bar:not([hidden])");
      },
      "#open",
      "Tab",
    ],
    ["the find bar", (page) => page.click("#find-toggle"), "#find-input", "Tab"],
    ["the settings page", (page) => page.click("#settings-toggle"), "#settings-close", "Tab"],
  ];
  for (const [name, reach, start, key] of VIEWS) {
    it(`on every control of ${name}`, async () => {
      const { page, errors } = await openNotes();
      await page.emulateMedia({ reducedMotion: "reduce" });
      await reach(page);
      const faint = [];
      let count = 0;
      for (const theme of THEMES) {
        await setTheme(page, theme);
        const seen = await stops(page, start, key);
        count = Math.max(count, seen.length);
        // The editor shows its caret where the text takes focus.
        faint.push(...seen.filter((stop) => !stop.ok && stop.name !== "editor").map((stop) => `${theme}: ${stop.name} (${stop.how})`));
      }
      assert.ok(count >= 3, `only ${count} stops`);
      assert.deepEqual(faint, []);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
