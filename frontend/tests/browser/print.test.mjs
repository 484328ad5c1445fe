// Printing and PDF export in browser preview mode: the print root holds a
// clean, complete copy of the latest text, images that cannot load are
// noted and asked about, the orientation dialog answers or cancels, and the
// print style sheet shows the print root alone.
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

// The page's own print, recorded instead of opening the browser's dialog:
// how often it ran and what the print root held then.
const recordPrints = (page) =>
  page.evaluate(() => {
    window.__prints = [];
    window.print = () => window.__prints.push(document.getElementById("print-root")?.innerHTML ?? null);
  });
const prints = (page) => page.evaluate(() => window.__prints);
const idle = (page) => page.waitForFunction(() => !document.getElementById("app").hasAttribute("aria-busy"));

const DOCUMENT = [
  "---",
  "title: 打印",
  "---",
  "# 打印测试",
  "",
  "```js",
  "const a = 1;",
  "```",
  "",
  "<details><summary>折叠</summary>",
  "",
  "藏起来的字",
  "",
  "</details>",
  "",
  "搜索词 出现在这里。",
  "",
  "| 列一 | 列二 | 列三 |",
  "| --- | :-: | --: |",
  "| 甲 | 乙 | 丙 |",
  "",
].join("\n");

describe("printing", () => {
  it("prints a clean copy of the latest text: no controls, labels, highlights or front matter, folds open", async () => {
    const { page, errors } = await preview.openPage();
    await openLocalDocument(page, "print.md", DOCUMENT);
    await page.waitForSelector("#markdown pre .code-language");
    await recordPrints(page);
    // A search highlight in the article, and text typed a moment ago.
    await page.keyboard.press("Control+f");
    await page.keyboard.type("搜索词");
    await page.waitForSelector("#markdown mark");
    await page.keyboard.press("Escape");
    await page.click("#edit-toggle");
    await page.focus("#editor");
    await page.keyboard.press("Control+End");
    await page.keyboard.type("\n最后一句");
    await page.keyboard.press("Control+p");
    await idle(page);

    const [printed] = await prints(page);
    assert.ok(printed, "the page printed with a print root");
    const copy = await page.evaluate(() => {
      const root = document.getElementById("print-root");
      const article = root.firstElementChild;
      return {
        roots: document.querySelectorAll("#print-root").length,
        id: article.id,
        text: article.textContent,
        leftovers: root.querySelectorAll("button, .code-language, .diagram-source, .front-matter, mark").length,
        closed: root.querySelectorAll("details:not([open])").length,
        folded: root.querySelector("details")?.textContent.includes("藏起来的字"),
      };
    });
    assert.deepEqual(copy, {
      roots: 1,
      id: "",
      text: copy.text,
      leftovers: 0,
      closed: 0,
      folded: true,
    });
    assert.ok(copy.text.includes("最后一句"), "the last keystrokes are printed");
    assert.ok(copy.text.includes("搜索词 出现在这里"));
    // The article itself keeps its controls.
    assert.ok(await page.$("#markdown pre .code-language"));

    // A second print replaces the root.
    await page.keyboard.press("Control+p");
    await idle(page);
    assert.equal((await prints(page)).length, 2);
    assert.equal(await page.evaluate(() => document.querySelectorAll("#print-root").length), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("shows only the print root in print media, with table headers repeating", async () => {
    const { page } = await preview.openPage();
    await openLocalDocument(page, "print.md", DOCUMENT);
    await recordPrints(page);
    await page.keyboard.press("Control+p");
    await idle(page);
    await page.emulateMedia({ media: "print" });
    const shown = await page.evaluate(() => {
      const visible = [...document.body.children].filter((e) => getComputedStyle(e).display !== "none").map((e) => e.id);
      const root = document.getElementById("print-root");
      const table = root.querySelector("table");
      return {
        visible,
        rootVisibility: getComputedStyle(root).visibility,
        rootPosition: getComputedStyle(root).position,
        header: getComputedStyle(root.querySelector("thead")).display,
        layout: getComputedStyle(table).tableLayout,
        colour: getComputedStyle(root.firstElementChild).color,
        alignment: [...table.querySelectorAll("tbody td")].map((cell) => getComputedStyle(cell).textAlign),
      };
    });
    assert.deepEqual(shown, {
      visible: ["print-root"],
      rootVisibility: "visible",
      rootPosition: "static",
      header: "table-header-group",
      layout: "fixed",
      colour: "rgb(32, 40, 32)",
      alignment: ["left", "center", "right"],
    });
    await page.emulateMedia({ media: "screen" });
    // The article on screen aligns its columns the same way.
    assert.deepEqual(
      await page.$$eval("#markdown table th", (cells) => cells.map((cell) => getComputedStyle(cell).textAlign)),
      ["left", "center", "right"],
    );
    const offscreen = await page.$eval("#print-root", (root) => {
      const box = root.getBoundingClientRect();
      return [getComputedStyle(root).visibility, box.right <= 0];
    });
    assert.deepEqual(offscreen, ["hidden", true]);
    await page.close();
  });
});

describe("exporting a PDF", () => {
  it("asks about images that cannot load, and declining stops before the orientation dialog", async () => {
    const { page } = await preview.openPage();
    await openLocalDocument(page, "images.md", "# 图\n\n![远处的图](http://127.0.0.1:9/none.png)\n\n![](http://127.0.0.1:9/other.png)\n");
    await recordPrints(page);
    const questions = [];
    let accept = false;
    page.on("dialog", (dialog) => {
      questions.push(dialog.message());
      accept ? dialog.accept() : dialog.dismiss();
    });
    await page.click("#file-menu-toggle");
    await page.click("#export-pdf");
    await idle(page);
    assert.deepEqual(questions, ["部分图片未能加载，导出将保留缺图说明。是否继续？"]);
    assert.equal(await page.$("dialog.export-dialog"), null);
    // The article had already given up on them; the printout says so.
    const notes = await page.$$eval("#print-root .image-missing", (all) => all.map((p) => p.textContent));
    assert.deepEqual(notes, ["图片未加载：远处的图", "图片未加载：图片"]);
    assert.deepEqual(await prints(page), []);

    accept = true;
    await page.click("#file-menu-toggle");
    await page.click("#export-pdf");
    await page.waitForSelector("dialog.export-dialog[open]");
    await page.close();
  });

  const ANSWERS = [
    // name, how the dialog is left, whether the page printed
    ["Escape cancels quietly", async (page) => page.keyboard.press("Escape"), 0],
    ["the cancel button cancels", async (page) => page.click('dialog.export-dialog button[value="cancel"]'), 0],
    [
      "landscape and the export button go on to print",
      async (page) => {
        await page.selectOption("dialog.export-dialog select", "landscape");
        await page.click('dialog.export-dialog button[value="export"]');
      },
      1,
    ],
  ];
  for (const [name, leave, printed] of ANSWERS) {
    it(`orientation dialog: ${name}`, async () => {
      const { page, errors } = await preview.openPage();
      await openLocalDocument(page, "notes.md", "# 笔记\n");
      await recordPrints(page);
      await page.click("#file-menu-toggle");
      await page.click("#export-pdf");
      await page.waitForSelector("dialog.export-dialog[open]");
      const labels = await page.$$eval("dialog.export-dialog option", (all) => all.map((o) => o.textContent));
      assert.deepEqual(labels, ["A4 纵向", "A4 横向 · 适合宽表格"]);
      await page.evaluate(() => {
        document.getElementById("toast").textContent = "";
      });
      await leave(page);
      await idle(page);
      assert.equal(await page.$("dialog.export-dialog"), null, "the dialog is removed");
      assert.equal((await prints(page)).length, printed);
      if (!printed) assert.equal(await page.$eval("#toast", (t) => t.textContent), "");
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

describe("exporting in the app", () => {
  const DOC = {
    name: "notes.md",
    path: "/home/me/notes.md",
    markdown: "# 笔记\n",
    updatedAt: "",
    revision: 1,
    assetBase: "",
    resourceRoot: "",
    watching: true,
    error: "",
    replaceDraft: false,
    recoveryKey: "KEY",
  };
  const ANSWERS = [
    // name, the backend's answer, the orientation chosen, the toast
    ["a path written", "/home/me/notes.pdf", "landscape", "PDF 已导出：/home/me/notes.pdf"],
    ["the save dialog cancelled", "", "portrait", "已取消导出。"],
  ];
  for (const [name, answer, orientation, toast] of ANSWERS) {
    it(`tells the user: ${name}`, async () => {
      const { page } = await preview.openPage({
        bridge: {
          "Reader.Current": DOC,
          "Reader.BackgroundMode": false,
          "Reader.RecoveryDrafts": [],
          "Reader.ExportPDF": answer,
        },
      });
      await page.waitForSelector("#document-shell:not([hidden])");
      await page.click("#file-menu-toggle");
      await page.click("#export-pdf");
      await page.waitForSelector("dialog.export-dialog[open]");
      await page.selectOption("dialog.export-dialog select", orientation);
      await page.click('dialog.export-dialog button[value="export"]');
      await page.waitForFunction((t) => document.getElementById("toast").textContent === t, toast);
      const calls = await page.evaluate(() => window.__calls.filter(([n]) => n === "Reader.ExportPDF"));
      assert.deepEqual(calls, [["Reader.ExportPDF", "notes.md", orientation === "landscape"]]);
      await page.close();
    });
  }
});
