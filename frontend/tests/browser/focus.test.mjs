// Where keyboard focus goes as panels open and close, and that it can be
// seen: the file menu's items, the recent panel, the settings page reopened
// by a command, and the settings sections' focus rings.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { focusedId, openLocalDocument, startPreview } from "./preview.mjs";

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
