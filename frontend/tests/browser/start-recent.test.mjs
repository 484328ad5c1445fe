// The start page's recent documents: the latest five with their folders,
// missing files marked and not openable, opened with a click or Enter, the
// rest behind "更多…"; in browser preview mode, where no list is kept, none.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { focusedId, startPreview } from "./preview.mjs";

let preview;

before(async () => {
  preview = await startPreview();
});

after(async () => {
  await preview?.close();
});

const entry = (path, missing = false) => ({ name: path.split("/").at(-1), path, openedAt: "", missing });
const ENTRIES = [
  entry("/home/me/notes/today.md"),
  entry("/home/me/old/gone.md", true),
  entry("/srv/book/第一章.md"),
  entry("/readme.md"),
  entry("/home/me/notes/plan.md"),
  entry("/home/me/sixth.md"),
  entry("/home/me/seventh.md"),
];
const opened = (path) => ({
  name: path.split("/").at(-1),
  path,
  markdown: "# 打开了\n",
  updatedAt: "",
  revision: 1,
  assetBase: "",
  resourceRoot: "/",
  watching: true,
  error: "",
  replaceDraft: false,
  recoveryKey: "",
});
const BRIDGE = {
  "Reader.Current": null,
  "Reader.BackgroundMode": false,
  "Reader.RecoveryDrafts": [],
  "Reader.UpdateStatus": { $reject: "not built" },
  "Reader.SetDirty": null,
  "Reader.Recent": ENTRIES,
};

// The list as shown: name, folder line, whether it can be opened.
const shownList = (page) =>
  page.$$eval("#start-recent-items button", (buttons) =>
    buttons.map((button) => [button.querySelector("strong").textContent, button.querySelector("span").textContent, !button.disabled]),
  );
const sectionHidden = (page) => page.$eval("#start-recent", (section) => section.hidden);
const openRecentCalls = (page) => page.evaluate(() => window.__calls.filter(([name]) => name === "Reader.OpenRecent"));

async function openStart(answers = {}) {
  const { page, errors } = await preview.openPage({ bridge: { ...BRIDGE, ...answers } });
  return { page, errors };
}

describe("recent documents on the start page", () => {
  it("lists the latest five with their folders, the missing one marked and not openable", async () => {
    const { page, errors } = await openStart();
    await page.waitForSelector("#start-recent:not([hidden])");
    assert.deepEqual(await shownList(page), [
      ["today.md", "/home/me/notes", true],
      ["gone.md", "文件不可访问 · /home/me/old", false],
      ["第一章.md", "/srv/book", true],
      ["readme.md", "/", true],
      ["plan.md", "/home/me/notes", true],
    ]);
    assert.deepEqual(
      await page.$$eval("#start-recent-items button", (buttons) => buttons.map((button) => button.title)),
      ENTRIES.slice(0, 5).map((e) => e.path),
    );
    // A click on the missing one does nothing.
    await page.click("#start-recent-items li:nth-child(2) button", { force: true });
    assert.deepEqual(await openRecentCalls(page), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  const OPENINGS = [
    // how, the entry's place, the path opened
    ["a click", 3, "/srv/book/第一章.md"],
    ["Enter", 1, "/home/me/notes/today.md"],
  ];
  for (const [how, place, path] of OPENINGS) {
    it(`opens an entry with ${how}`, async () => {
      const { page, errors } = await openStart({ "Reader.OpenRecent": opened(path) });
      const button = `#start-recent-items li:nth-child(${place}) button`;
      await page.waitForSelector(button);
      if (how === "Enter") {
        await page.focus(button);
        await page.keyboard.press("Enter");
      } else {
        await page.click(button);
      }
      await page.waitForSelector("#document-shell:not([hidden])");
      assert.deepEqual(await openRecentCalls(page), [["Reader.OpenRecent", path]]);
      assert.equal(await page.$eval("#document-title", (title) => title.textContent), path.split("/").at(-1));
      assert.equal(await page.$eval("#empty-state", (start) => start.hidden), true);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  it("opens the recent panel with 更多…, and follows an entry removed there", async () => {
    const { page, errors } = await openStart({ "Reader.RemoveRecent": null });
    await page.waitForSelector("#start-recent:not([hidden])");
    await page.click("#start-recent-more");
    await page.waitForFunction(() => document.querySelectorAll("#recent-items .recent-row").length === 7);
    assert.equal(await page.$eval("#recent-panel", (panel) => panel.hidden), false);
    assert.equal(await page.evaluate(() => document.getElementById("recent-panel").contains(document.activeElement)), true);

    // The backend's list without the first entry, as removing it leaves it.
    await page.evaluate(() => (window.__answers["Reader.Recent"] = window.__answers["Reader.Recent"].slice(1)));
    await page.click('#recent-items [aria-label="移除记录 today.md"]');
    await page.waitForFunction(() => document.querySelector("#start-recent-items strong")?.textContent === "gone.md");
    assert.deepEqual(
      (await shownList(page)).map(([name]) => name),
      ["gone.md", "第一章.md", "readme.md", "plan.md", "sixth.md"],
    );
    // Escape takes focus back to where the panel was opened from.
    await page.keyboard.press("Escape");
    assert.equal(await focusedId(page), "start-recent-more");
    assert.deepEqual(errors, []);
    await page.close();
  });

  const HIDDEN = [
    // case, bridge answers (false: browser preview mode)
    ["in browser preview mode", false],
    ["with no documents kept yet", { ...BRIDGE, "Reader.Recent": [] }],
    ["when the list cannot be read", { ...BRIDGE, "Reader.Recent": { $reject: "unreadable" } }],
  ];
  for (const [name, bridge] of HIDDEN) {
    it(`stays hidden ${name}`, async () => {
      const { page, errors } = await preview.openPage({ bridge });
      // In the app, once the list asked for has been answered.
      if (bridge) {
        await page.waitForFunction(
          () =>
            window.__calls.some(([call]) => call === "Reader.Recent") &&
            !document.getElementById("start-recent-items").hasAttribute("aria-busy"),
        );
      }
      assert.equal(await sectionHidden(page), true);
      assert.equal(await page.$$eval("#start-recent-items li", (items) => items.length), 0);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
