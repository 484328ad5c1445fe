// The pane layout in Chromium, browser preview mode: the outline and editor
// separators dragged, stepped with keys and double-clicked, the narrow
// window's stacked editor, the settings page's reset and stored sizes.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openLocalDocument, startPreview } from "./preview.mjs";

let preview;

before(async () => {
  preview = await startPreview();
});

after(async () => {
  await preview?.close();
});

// Pages share one profile: each test starts from the default sizes, and
// from the stored ones it sets before the page loads.
async function openPage(options, storage = {}) {
  const { page, errors } = await preview.openPage(options);
  await page.evaluate((entries) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, storage);
  await page.reload();
  await page.waitForSelector(".toolbar");
  return { page, errors };
}

const DOCUMENT = "# 标题\n\n正文一段。\n\n## 第二节\n\n更多正文。\n";

// The editor pane as editing shows it: the pane visible, the page marked.
const showEditor = (page) =>
  page.evaluate(() => {
    document.getElementById("editor-pane").hidden = false;
    document.getElementById("app").classList.add("is-editing");
  });

const aria = (page, id) =>
  page.$eval(`#${id}`, (element) => ({
    now: Number(element.getAttribute("aria-valuenow")),
    min: Number(element.getAttribute("aria-valuemin")),
    max: Number(element.getAttribute("aria-valuemax")),
    text: element.getAttribute("aria-valuetext"),
    orientation: element.getAttribute("aria-orientation"),
    hidden: element.hidden,
  }));

const box = (page, selector) =>
  page.$eval(selector, (element) => {
    const { width, height } = element.getBoundingClientRect();
    return { width, height };
  });

const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

// Presses the primary button on the handle's middle, moves by (dx, dy) in a
// few steps and releases.
async function drag(page, id, dx, dy) {
  // A workspace resized just before moves the handle once its observer has
  // run, after the next frame.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const handle = await page.$eval(`#${id}`, (element) => {
    const r = element.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.move(handle.x, handle.y);
  await page.mouse.down();
  assert.equal(await page.$eval("#app", (app) => app.classList.contains("resizing")), true);
  await page.mouse.move(handle.x + dx, handle.y + dy, { steps: 4 });
  await page.mouse.up();
  assert.equal(await page.$eval("#app", (app) => app.classList.contains("resizing")), false);
}

async function pressOn(page, id, keys) {
  await page.focus(`#${id}`);
  for (const key of keys) await page.keyboard.press(key);
}

describe("the outline separator", () => {
  it("keeps 320 px for the reader in a narrow workspace and stays within 160–380 px", async () => {
    const { page, errors } = await openPage({ width: 1000 });
    await openLocalDocument(page, "notes.md", DOCUMENT);
    assert.deepEqual(await aria(page, "outline-resizer"), {
      now: 224, min: 160, max: 380, text: "224 px", orientation: "vertical", hidden: false,
    });
    assert.equal((await box(page, "#outline")).width, 224);
    // A workspace of 600 px leaves the outline at most 280 px.
    await page.$eval(".workspace", (workspace) => {
      workspace.style.flex = "none";
      workspace.style.width = "600px";
    });
    await drag(page, "outline-resizer", 400, 0);
    assert.equal((await aria(page, "outline-resizer")).now, 280);
    assert.equal((await box(page, "#outline")).width, 280);
    assert.equal(await stored(page, "nolu-outline-width"), "280");
    await drag(page, "outline-resizer", -400, 0);
    assert.equal((await aria(page, "outline-resizer")).now, 160);
    assert.equal((await box(page, "#outline")).width, 160);
    assert.equal(await stored(page, "nolu-outline-width"), "160");
    // In a wide workspace the table's maximum holds.
    await page.$eval(".workspace", (workspace) => workspace.removeAttribute("style"));
    await drag(page, "outline-resizer", 500, 0);
    assert.equal((await aria(page, "outline-resizer")).now, 380);
    assert.equal((await box(page, "#outline")).width, 380);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("steps with the arrow keys, resets with Home and ignores other keys", async () => {
    const { page } = await openPage({ width: 1000 });
    await openLocalDocument(page, "notes.md", DOCUMENT);
    const CASES = [
      // keys, then the width
      [["ArrowRight"], 240],
      [["ArrowRight", "ArrowRight"], 272],
      [["ArrowLeft"], 256],
      [["End", "PageUp", "PageDown", "ArrowUp"], 256],
      [["Home"], 224],
      [Array(8).fill("ArrowLeft"), 160],
      [Array(20).fill("ArrowRight"), 380],
    ];
    for (const [keys, width] of CASES) {
      await pressOn(page, "outline-resizer", keys);
      const { now, text } = await aria(page, "outline-resizer");
      assert.deepEqual({ keys, now, text }, { keys, now: width, text: `${width} px` });
      assert.equal((await box(page, "#outline")).width, width);
      assert.equal(await stored(page, "nolu-outline-width"), String(width));
    }
    await page.close();
  });

  it("returns to 224 px on a double click", async () => {
    const { page } = await openPage({ width: 1000 });
    await openLocalDocument(page, "notes.md", DOCUMENT);
    await drag(page, "outline-resizer", 90, 0);
    assert.equal((await aria(page, "outline-resizer")).now, 314);
    await page.dblclick("#outline-resizer");
    assert.equal((await aria(page, "outline-resizer")).now, 224);
    assert.equal((await box(page, "#outline")).width, 224);
    assert.equal(await stored(page, "nolu-outline-width"), "224");
    await page.close();
  });

  it("is hidden in a narrow window, where the outline floats", async () => {
    const { page } = await openPage({ width: 700 });
    await openLocalDocument(page, "notes.md", DOCUMENT);
    assert.equal(await page.$eval("#outline", (outline) => outline.hidden), false);
    assert.equal((await aria(page, "outline-resizer")).hidden, true);
    await page.close();
  });
});

describe("the editor separator", () => {
  it("is shown only with the editor and sets the editor's share of a wide workspace", async () => {
    const { page, errors } = await openPage({ width: 1000 });
    await openLocalDocument(page, "notes.md", DOCUMENT);
    assert.equal((await aria(page, "editor-resizer")).hidden, true);
    await showEditor(page);
    await page.waitForFunction(() => !document.getElementById("editor-resizer").hidden);
    const workspace = await box(page, ".workspace");
    assert.deepEqual(await aria(page, "editor-resizer"), {
      now: 45, min: 25, max: 75, text: "45%", orientation: "vertical", hidden: false,
    });
    await drag(page, "editor-resizer", 1000, 0);
    assert.equal((await aria(page, "editor-resizer")).now, 75);
    assert.ok(Math.abs((await box(page, "#editor-pane")).width - 0.75 * workspace.width) < 1);
    assert.equal(await stored(page, "nolu-editor-ratio"), "0.75");
    await pressOn(page, "editor-resizer", ["ArrowLeft", "ArrowLeft"]);
    assert.equal((await aria(page, "editor-resizer")).now, 70);
    await page.dblclick("#editor-resizer");
    assert.equal((await aria(page, "editor-resizer")).now, 45);
    assert.equal(await stored(page, "nolu-editor-ratio"), "0.45");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("lies across a narrow window, moves with the vertical arrows and clamps to 25–75 %", async () => {
    const { page } = await openPage({ width: 700, height: 760 });
    await openLocalDocument(page, "notes.md", DOCUMENT);
    await showEditor(page);
    await page.waitForFunction(() => !document.getElementById("editor-resizer").hidden);
    assert.equal((await aria(page, "editor-resizer")).orientation, "horizontal");
    const CASES = [
      // keys, then the share in percent
      [["ArrowDown", "ArrowDown"], 50],
      [["ArrowLeft", "ArrowRight"], 50],
      [["ArrowUp", "ArrowUp"], 45],
      [["ArrowDown", "Home"], 45],
      [Array(12).fill("ArrowDown"), 75],
      [Array(30).fill("ArrowUp"), 25],
    ];
    for (const [keys, percent] of CASES) {
      await pressOn(page, "editor-resizer", keys);
      const { now } = await aria(page, "editor-resizer");
      assert.deepEqual({ keys, now }, { keys, now: percent });
    }
    const workspace = await box(page, ".workspace");
    assert.ok(Math.abs((await box(page, "#editor-pane")).height - 0.25 * workspace.height) < 1);
    await drag(page, "editor-resizer", 0, 2000);
    assert.equal((await aria(page, "editor-resizer")).now, 75);
    assert.ok(Math.abs((await box(page, "#editor-pane")).height - 0.75 * workspace.height) < 1);
    await drag(page, "editor-resizer", 0, -2000);
    assert.equal((await aria(page, "editor-resizer")).now, 25);
    assert.equal(await stored(page, "nolu-editor-ratio"), "0.25");
    await page.close();
  });
});

describe("pane sizes across the page", () => {
  it("starts from the stored sizes", async () => {
    const { page } = await openPage({ width: 1000 }, { "nolu-outline-width": "300", "nolu-editor-ratio": "0.6" });
    await openLocalDocument(page, "notes.md", DOCUMENT);
    assert.equal((await box(page, "#outline")).width, 300);
    assert.equal((await aria(page, "outline-resizer")).now, 300);
    assert.equal((await aria(page, "editor-resizer")).now, 60);
    await page.close();
  });

  it("resets the shown layout from the settings page", async () => {
    const { page, errors } = await openPage({ width: 1000 });
    await openLocalDocument(page, "notes.md", DOCUMENT);
    await pressOn(page, "outline-resizer", ["ArrowRight", "ArrowRight", "ArrowRight"]);
    await showEditor(page);
    await page.waitForFunction(() => !document.getElementById("editor-resizer").hidden);
    await pressOn(page, "editor-resizer", ["ArrowRight", "ArrowRight"]);
    assert.equal((await box(page, "#outline")).width, 272);
    assert.equal((await aria(page, "editor-resizer")).now, 50);
    await page.click("#settings-toggle");
    await page.click("#settings-tab-reading");
    await page.click("#reset-layout");
    assert.equal(await page.$eval("#toast", (toast) => toast.textContent), "已恢复默认分栏宽度。");
    assert.equal((await aria(page, "outline-resizer")).now, 224);
    assert.equal((await aria(page, "editor-resizer")).now, 45);
    assert.equal((await box(page, "#outline")).width, 224);
    const workspace = await box(page, ".workspace");
    assert.ok(Math.abs((await box(page, "#editor-pane")).width - 0.45 * workspace.width) < 1);
    assert.equal(await stored(page, "nolu-outline-width"), "224");
    assert.equal(await stored(page, "nolu-editor-ratio"), "0.45");
    assert.deepEqual(errors, []);
    await page.close();
  });
});
