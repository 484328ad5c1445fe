// Editing beside the preview, saving and the conflict bar, new documents, the
// sample and recovery drafts: in browser preview mode, and with a stand-in
// for the app's bridge whose answers the test holds back and releases.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  compose,
  editorReadOnly,
  editorReady,
  editorSelection,
  editorValue,
  insertAtEnd,
  setEditorSelection,
  startEditing,
} from "./editor.mjs";
import { openLocalDocument, publishedDocument, startPreview } from "./preview.mjs";

let preview;

before(async () => {
  preview = await startPreview();
});

after(async () => {
  await preview?.close();
});

const text = (page, selector) => page.$eval(selector, (element) => element.textContent);
const hidden = (page, selector) => page.$eval(selector, (element) => element.hidden);
const calls = (page, name) => page.evaluate((wanted) => window.__calls.filter(([n]) => n === wanted), name);
const articleText = (page) => text(page, "#markdown");
const waitForToast = (page, message) =>
  page.waitForFunction((m) => document.getElementById("toast").textContent === m, message, { timeout: 5000 });

// A document as the backend publishes it.
const DOC = publishedDocument({ markdown: "# 笔记\n\n第一段。\n", resourceRoot: "" });
const version = (fields) => ({ ...DOC, ...fields });

const BRIDGE = {
  "Reader.Current": DOC,
  "Reader.BackgroundMode": false,
  "Reader.RecoveryDrafts": [],
  "Reader.SetDirty": null,
  "Reader.SyncRecovery": null,
  "Reader.UpdateStatus": { $reject: "not built" },
};

async function openApp(answers = {}) {
  const { page, errors } = await preview.openPage({ bridge: { ...BRIDGE, ...answers } });
  if (answers["Reader.Current"] !== null) await page.waitForSelector("#document-shell:not([hidden])");
  return { page, errors };
}

// Types at the end of the editor, as the keyboard would.
async function typeAtEnd(page, typed) {
  await editorReady(page);
  await page.focus("#editor");
  await page.keyboard.press("Control+End");
  await page.keyboard.type(typed);
}

describe("the editor beside the preview", () => {
  it("opens with the edit button, renders 180 ms after typing and marks the document unsaved", async () => {
    const { page, errors } = await preview.openPage();
    await openLocalDocument(page, "notes.md", "# 笔记\n\n正文。\n");
    await startEditing(page);
    const shown = await page.evaluate(() => ({
      editing: document.getElementById("app").classList.contains("is-editing"),
      pane: document.getElementById("editor-pane").hidden,
      bar: document.getElementById("editing-bar").hidden,
      pressed: document.getElementById("edit-toggle").getAttribute("aria-pressed"),
      label: document.getElementById("edit-toggle").textContent,
      focused: document.activeElement.id,
      outline: document.getElementById("outline-toggle").disabled,
    }));
    assert.deepEqual(shown, {
      editing: true,
      pane: false,
      bar: false,
      pressed: "true",
      label: "完成编辑",
      focused: "editor",
      outline: true,
    });

    await typeAtEnd(page, "新的一句");
    const typedAt = Date.now();
    assert.equal(await text(page, "#editor-dirty"), "未保存");
    assert.equal(await text(page, "#status-text"), "未保存");
    assert.match(await text(page, "#document-title"), /^● notes\.md$/);
    await page.waitForFunction(() => document.getElementById("markdown").textContent.includes("新的一句"));
    assert.ok(Date.now() - typedAt >= 150, "the preview waited for the pause in typing");

    // Typing it back clean.
    for (let i = 0; i < 4; ++i) await page.keyboard.press("Backspace");
    assert.equal(await text(page, "#editor-dirty"), "已保存");
    assert.equal(await text(page, "#document-title"), "notes.md");

    await page.click("#edit-toggle");
    assert.equal(await hidden(page, "#editor-pane"), true);
    assert.equal(await text(page, "#edit-toggle"), "编辑");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("keeps the keys typed while the editor's code loads and types them in where editing starts", async () => {
    const { page, errors } = await preview.openPage();
    // The editor's code is held back until the keys are typed.
    let requested;
    const asked = new Promise((resolve) => (requested = resolve));
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/source-editor-*.js", async (route) => {
      requested();
      await held;
      await route.continue();
    });
    await openLocalDocument(page, "notes.md", "# 笔记\n\n正文。\n");
    await page.click("#edit-toggle");
    await asked;
    await page.keyboard.type("Hi");
    await page.keyboard.press("Enter");
    await page.keyboard.type("xy");
    await page.keyboard.press("Backspace");
    release();
    await editorReady(page);
    await page.waitForFunction(() => document.getElementById("editor-dirty").textContent === "未保存");
    assert.equal(await editorValue(page), "Hi\nx# 笔记\n\n正文。\n");
    assert.equal(await page.evaluate(() => document.activeElement.id), "editor");
    // One step of the history, as typing it would have been at once.
    await page.keyboard.press("Control+z");
    assert.equal(await editorValue(page), "# 笔记\n\n正文。\n");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("indents with Tab by two spaces, keeping the caret after them", async () => {
    const { page } = await preview.openPage();
    await openLocalDocument(page, "notes.md", "ab\n");
    await startEditing(page);
    await setEditorSelection(page, 1);
    await page.keyboard.press("Tab");
    assert.equal(await editorValue(page), "a  b\n");
    assert.deepEqual(await editorSelection(page), [3, 3]);
    assert.equal(await page.evaluate(() => document.activeElement.id), "editor");
    assert.equal(await text(page, "#editor-dirty"), "未保存");
    await page.close();
  });

  it("does not render while an input method composes, keeps exactly the composed text, and follows after it ends", async () => {
    const { page } = await preview.openPage();
    await openLocalDocument(page, "notes.md", "起点\n");
    await startEditing(page);
    await page.keyboard.press("End");
    const composing = await compose(page, ["p", "pin", "pinyin", "拼音"], "拼音");
    await page.waitForTimeout(600);
    assert.equal((await articleText(page)).includes("拼音"), false);
    assert.equal((await articleText(page)).includes("pin"), false);
    await composing.commit();
    assert.equal(await editorValue(page), "起点拼音\n");
    await page.waitForFunction(() => document.getElementById("markdown").textContent.includes("起点拼音"));
    assert.equal(await editorValue(page), "起点拼音\n");
    assert.equal(await text(page, "#editor-dirty"), "未保存");
    await page.close();
  });

  it("keeps the reading position of a file when editing starts", async () => {
    const sections = Array.from({ length: 12 }, (_, i) => `## 第${i + 1}节\n\n${"正文。".repeat(300)}`).join("\n\n");
    const { page } = await openApp({ "Reader.Current": version({ markdown: `# 长文\n\n${sections}\n` }) });
    await page.waitForSelector("#md-第7节");
    await page.evaluate(() => {
      const reader = document.getElementById("reader");
      reader.scrollTop += document.getElementById("md-第7节").getBoundingClientRect().top - reader.getBoundingClientRect().top;
      localStorage.removeItem("nolu-positions");
    });
    await page.click("#edit-toggle");
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("nolu-positions") ?? "{}"));
    assert.equal(stored[DOC.path]?.anchor, "md-第7节");
    await page.close();
  });

  it("leaves editing when focus mode starts", async () => {
    const { page } = await preview.openPage();
    await openLocalDocument(page, "notes.md", "# 笔记\n");
    await startEditing(page);
    await page.evaluate(() => document.getElementById("focus-toggle").click());
    assert.equal(await hidden(page, "#editor-pane"), true);
    assert.equal(await page.$eval("#app", (app) => app.classList.contains("focus-mode")), true);
    await page.close();
  });
});

describe("find while editing", () => {
  it("searches the source, selecting each match in the editor, and goes back to the preview when editing ends", async () => {
    const { page, errors } = await preview.openPage();
    await openLocalDocument(page, "notes.md", "alpha beta alpha\n");
    await startEditing(page);
    await page.keyboard.press("Control+f");
    assert.equal(await page.$eval('#find-scope option[value="source"]', (o) => o.disabled), false);
    await page.selectOption("#find-scope", "source");
    await page.focus("#find-input");
    // A pause in typing runs the search; the rest of the query must still
    // go to the bar, not over the selected text.
    await page.keyboard.type("alp");
    await page.waitForFunction(() => document.getElementById("find-count").textContent === "1 / 2");
    await page.keyboard.type("ha");
    await page.waitForFunction(() => document.getElementById("find-input").value === "alpha");
    const selection = () => editorSelection(page);
    await page.waitForFunction(() => document.getElementById("editor").cmTile.root.view.state.selection.main.to === 5);
    assert.deepEqual(await selection(), [0, 5]);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("find-count").textContent === "2 / 2");
    assert.deepEqual(await selection(), [11, 16]);
    assert.equal(await editorValue(page), "alpha beta alpha\n");
    // Closing the bar hands the selected match to the editor.
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => document.activeElement.id), "editor");
    assert.deepEqual(await selection(), [11, 16]);

    await page.click("#edit-toggle");
    assert.equal(await page.$eval("#find-scope", (s) => s.value), "preview");
    assert.equal(await page.$eval('#find-scope option[value="source"]', (o) => o.disabled), true);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("browser preview mode", () => {
  it("downloads the working copy under a Markdown name and counts it as saved", async () => {
    const { page } = await preview.openPage();
    await openLocalDocument(page, "notes.markdown", "# 笔记\n");
    await page.click("#edit-toggle");
    await typeAtEnd(page, "\n补充");
    const download = page.waitForEvent("download");
    await page.click("#save-file");
    const file = await download;
    assert.equal(file.suggestedFilename(), "notes.md");
    const body = await new Promise((resolve) => {
      file.createReadStream().then((stream) => {
        const chunks = [];
        stream.on("data", (chunk) => chunks.push(chunk));
        stream.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
      });
    });
    assert.equal(body, "# 笔记\n\n补充");
    await waitForToast(page, "已下载 Markdown 副本；浏览器无法直接覆盖原文件。");
    assert.equal(await text(page, "#editor-dirty"), "已保存");
    await page.close();
  });

  it("asks before a new document replaces unsaved edits, and before the tab closes", async () => {
    const { page } = await preview.openPage();
    await openLocalDocument(page, "notes.md", "# 笔记\n");
    await page.click("#edit-toggle");
    await typeAtEnd(page, "未保存的字");

    const questions = [];
    let accept = false;
    page.on("dialog", (dialog) => {
      questions.push([dialog.type(), dialog.message()]);
      accept ? dialog.accept() : dialog.dismiss();
    });
    await page.click("#file-menu-toggle");
    await page.click("#new-file");
    assert.deepEqual(questions.shift(), ["confirm", "当前文档尚未保存，是否放弃修改并新建？"]);
    assert.match(await editorValue(page), /未保存的字$/);
    assert.equal(await text(page, "#document-title"), "● notes.md");

    accept = true;
    await page.click("#file-menu-toggle");
    await page.click("#new-file");
    questions.shift();
    assert.equal(await editorValue(page), "");
    assert.equal(await text(page, "#document-title"), "未命名.md");
    assert.equal(await text(page, "#document-subtitle"), "尚未保存到本机");
    assert.equal(await hidden(page, "#editor-pane"), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), "editor");

    await page.keyboard.type("草稿");
    await page.close({ runBeforeUnload: true });
    await page.waitForEvent("close").catch(() => {});
    assert.deepEqual(
      questions.map(([type]) => type),
      ["beforeunload"],
    );
  });

  it("opens the sample from the start page, and it renders every part", async () => {
    const { page, errors } = await preview.openPage();
    await page.click("#sample");
    await page.waitForSelector("#document-shell:not([hidden])");
    await page.waitForSelector("#markdown pre code.hljs");
    const parts = await page.evaluate(() => {
      const article = document.getElementById("markdown");
      return {
        title: document.getElementById("document-title").textContent,
        subtitle: document.getElementById("document-subtitle").textContent,
        h1: article.querySelector("h1")?.textContent,
        quote: Boolean(article.querySelector("blockquote")),
        tasks: article.querySelectorAll('input[type="checkbox"]').length,
        done: article.querySelectorAll('input[type="checkbox"]:checked').length,
        tableRows: article.querySelectorAll("tbody tr").length,
        codeLanguages: [...article.querySelectorAll("pre code")].map((c) => [...c.classList].find((k) => k.startsWith("language-"))),
        strong: Boolean(article.querySelector("strong")),
        em: Boolean(article.querySelector("em")),
        del: Boolean(article.querySelector("del")),
        link: article.querySelector('a[href^="https://"]') !== null,
        rule: Boolean(article.querySelector("hr")),
        status: document.getElementById("status-text").textContent,
      };
    });
    assert.deepEqual(parts, {
      title: "给文字一点留白.md",
      subtitle: "内置示例",
      h1: "给文字一点留白",
      quote: true,
      tasks: 3,
      done: 2,
      tableRows: 4,
      codeLanguages: ["language-go", "language-javascript"],
      strong: true,
      em: true,
      del: true,
      link: true,
      rule: true,
      status: "内置示例",
    });
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("saving in the app", () => {
  it("sends the text, the base revision and whether to ask for a place; the answer makes it clean", async () => {
    const saved = version({ markdown: "# 笔记\n\n第一段。\n加一句", revision: 4 });
    const { page } = await openApp({ "Reader.Save": saved });
    await page.click("#edit-toggle");
    await typeAtEnd(page, "加一句");
    await page.click("#save-file");
    await waitForToast(page, "已保存。");
    assert.deepEqual(await calls(page, "Reader.Save"), [["Reader.Save", saved.markdown, 3, false]]);
    assert.equal(await text(page, "#editor-dirty"), "已保存");
    assert.equal(await text(page, "#status-text"), "已同步 · 正在监听文件");
    // Save As asks for a place whatever the path.
    await page.click("#save-as");
    await page.waitForFunction(() => window.__calls.filter(([n]) => n === "Reader.Save").length === 2);
    assert.deepEqual((await calls(page, "Reader.Save"))[1], ["Reader.Save", saved.markdown, 4, true]);
    // The dirty state reached the backend before the save.
    const order = await page.evaluate(() => window.__calls.map(([n, a]) => (n === "Reader.SetDirty" ? `${n}(${a})` : n)));
    assert.ok(order.indexOf("Reader.SetDirty(true)") < order.indexOf("Reader.Save"));
    await page.close();
  });

  it("keeps typing done during a save, and an outside change during it waits behind the conflict bar", async () => {
    const { page, errors } = await openApp({ "Reader.Save": { $hold: true } });
    await page.click("#edit-toggle");
    await typeAtEnd(page, "甲");
    await page.click("#save-file");
    await page.waitForFunction(() => window.__held("Reader.Save") === 1);
    // The busy guard keeps the editor read-only while the save runs: keys
    // change nothing.
    assert.equal(await editorReadOnly(page), true);
    await page.focus("#editor");
    await page.keyboard.type("x");
    assert.equal(await editorValue(page), `${DOC.markdown}甲`);
    // Text that reaches the editor meanwhile is never dropped by the save's
    // answer.
    await insertAtEnd(page, "乙");
    const sent = (await calls(page, "Reader.Save"))[0][1];
    assert.equal(sent, `${DOC.markdown}甲`);

    // Another program writes the file meanwhile.
    const outside = version({ markdown: "别人的版本\n", revision: 5 });
    await page.evaluate((d) => window.__emit("document-changed", d), outside);
    await page.evaluate((d) => window.__release("Reader.Save", d), version({ markdown: sent, revision: 4 }));
    await waitForToast(page, "文件已在外部再次更新，当前修改已保留。");
    assert.equal(await editorValue(page), `${DOC.markdown}甲乙`);
    assert.equal(await hidden(page, "#conflict-bar"), false);
    assert.equal(await text(page, "#status-text"), "外部文件已更新 · 修改已保留");
    assert.deepEqual(errors, []);
    await page.close();
  });

  // The backend lets what its question about unsaved edits put off (another
  // document, a new one) go ahead when the page reports its edits saved; the
  // version the save wrote may arrive before the save's answer, and must not
  // count as that report.
  it("reports the edits saved with the save's answer, not when the written version arrives first", async () => {
    const { page } = await openApp({ "Reader.Save": { $hold: true } });
    await page.click("#edit-toggle");
    await typeAtEnd(page, "甲");
    await page.click("#save-file");
    await page.waitForFunction(() => window.__held("Reader.Save") === 1);
    const written = version({ markdown: `${DOC.markdown}甲`, revision: 4 });
    const reportsAfterSave = () =>
      page.evaluate(() => {
        const calls = window.__calls.map(([n, a]) => (n === "Reader.SetDirty" ? a : n));
        return calls.slice(calls.indexOf("Reader.Save") + 1).filter((c) => typeof c === "boolean");
      });
    // Emitted, then every promise it started has settled.
    await page.evaluate(async (d) => {
      window.__emit("document-changed", d);
      await new Promise((resolve) => setTimeout(resolve, 0));
    }, written);
    assert.deepEqual(await reportsAfterSave(), []);
    await page.evaluate((d) => window.__release("Reader.Save", d), written);
    await waitForToast(page, "已保存。");
    await page.waitForFunction(() => {
      const calls = window.__calls.slice(window.__calls.findIndex(([n]) => n === "Reader.Save"));
      return calls.some(([n, a]) => n === "Reader.SetDirty" && a === false);
    });
    assert.deepEqual(await reportsAfterSave(), [false]);
    await page.close();
  });

  // The save's own answer carries the disk's text: when another program
  // wrote in between, the draft stays and the conflict bar shows.
  const ANSWERS = [
    // name, typing during the save, whether the disk differs, toast, dirty after, conflict
    ["clean", "", false, "已保存。", false, false],
    ["typing continued", "乙", false, "已保存，后续输入尚未保存。", true, false],
    ["disk changed while saving", "", true, "文件在保存时又被外部修改，你的草稿已保留。", true, true],
  ];
  for (const [name, later, diskChanged, toast, dirty, conflict] of ANSWERS) {
    it(`answers a save: ${name}`, async () => {
      const { page } = await openApp({ "Reader.Save": { $hold: true } });
      await page.click("#edit-toggle");
      await typeAtEnd(page, "甲");
      await page.click("#save-file");
      await page.waitForFunction(() => window.__held("Reader.Save") === 1);
      if (later) await insertAtEnd(page, later);
      const sent = `${DOC.markdown}甲`;
      const answer = version({ markdown: diskChanged ? "另一个程序写的\n" : sent, revision: 4 });
      await page.evaluate((d) => window.__release("Reader.Save", d), answer);
      await waitForToast(page, toast);
      assert.equal(await editorValue(page), sent + later);
      assert.equal(await text(page, "#editor-dirty"), dirty ? "未保存" : "已保存");
      assert.equal(await hidden(page, "#conflict-bar"), !conflict);
      assert.equal(await editorReadOnly(page), false);
      await page.close();
    });
  }

  it("keeps the edits when the backend refuses a stale save", async () => {
    const refusal = "文件已在外部修改，请先处理冲突后再保存。";
    const { page } = await openApp({ "Reader.Save": { $reject: refusal } });
    await page.click("#edit-toggle");
    await typeAtEnd(page, "丙");
    await page.click("#save-file");
    await waitForToast(page, refusal);
    assert.equal(await editorValue(page), `${DOC.markdown}丙`);
    assert.equal(await text(page, "#editor-dirty"), "未保存");
    // A cancelled dialog answers null: nothing changes, no toast.
    await page.evaluate(() => {
      window.__answers["Reader.Save"] = null;
      document.getElementById("toast").textContent = "";
    });
    await page.click("#save-file");
    await page.waitForFunction(() => window.__calls.filter(([n]) => n === "Reader.Save").length === 2);
    await page.waitForFunction(() => !document.getElementById("app").hasAttribute("aria-busy"));
    assert.equal(await text(page, "#toast"), "");
    assert.equal(await text(page, "#editor-dirty"), "未保存");
    await page.close();
  });
});

describe("versions arriving from the backend", () => {
  it("replaces a clean editor in place, keeping its scroll and selection", async () => {
    const { page } = await openApp();
    await startEditing(page);
    await setEditorSelection(page, 2, 4);
    await page.evaluate((d) => window.__emit("document-changed", d), version({ markdown: "# 笔记\n\n外部修改。\n", revision: 4 }));
    assert.equal(await editorValue(page), "# 笔记\n\n外部修改。\n");
    assert.deepEqual(await editorSelection(page), [2, 4]);
    assert.equal(await hidden(page, "#conflict-bar"), true);
    await page.waitForFunction(() => document.getElementById("markdown").textContent.includes("外部修改"));
    await page.close();
  });

  it("holds a newer version behind the conflict bar while dirty; loading it asks first", async () => {
    const { page } = await openApp();
    await page.click("#edit-toggle");
    await typeAtEnd(page, "我的修改");
    const disk = version({ markdown: "磁盘上的新版本\n", revision: 4 });
    await page.evaluate((d) => window.__emit("document-changed", d), disk);
    assert.equal(await hidden(page, "#conflict-bar"), false);
    assert.equal(await text(page, "#status-text"), "外部文件已更新 · 修改已保留");
    assert.equal(await editorValue(page), `${DOC.markdown}我的修改`);

    const questions = [];
    let accept = false;
    page.on("dialog", (dialog) => {
      questions.push(dialog.message());
      accept ? dialog.accept() : dialog.dismiss();
    });
    await page.click("#load-disk");
    assert.deepEqual(questions, ["加载磁盘版本将放弃当前未保存的修改，是否继续？"]);
    assert.equal(await editorValue(page), `${DOC.markdown}我的修改`);
    accept = true;
    await page.click("#load-disk");
    assert.equal(await editorValue(page), disk.markdown);
    assert.equal(await hidden(page, "#conflict-bar"), true);
    assert.equal(await text(page, "#editor-dirty"), "已保存");
    await page.close();
  });

  const IGNORED = [
    ["the shown revision", { revision: 3, markdown: "同一修订号的不同文字\n" }],
    ["an older revision", { revision: 2, markdown: "旧版本\n" }],
  ];
  for (const [name, fields] of IGNORED) {
    it(`ignores ${name}`, async () => {
      const { page } = await openApp();
      await page.evaluate((d) => window.__emit("document-changed", d), version(fields));
      await startEditing(page);
      assert.equal(await editorValue(page), DOC.markdown);
      assert.equal((await articleText(page)).includes(fields.markdown.trim()), false);
      await page.close();
    });
  }
});

describe("new documents in the app", () => {
  it("changes nothing when the backend's question is declined, and opens an empty editor when accepted", async () => {
    const { page } = await openApp({ "Reader.Reset": false, "Reader.RecoveryKey": "NEWKEY" });
    await page.click("#edit-toggle");
    await typeAtEnd(page, "未保存");
    await page.click("#edit-toggle");
    await page.click("#file-menu-toggle");
    await page.click("#new-file");
    await page.waitForFunction(() => window.__calls.some(([n]) => n === "Reader.Reset"));
    await page.waitForFunction(() => !document.getElementById("app").hasAttribute("aria-busy"));
    assert.equal(await text(page, "#document-title"), "● notes.md");
    assert.equal(await hidden(page, "#editor-pane"), true);

    await page.evaluate(() => {
      window.__answers["Reader.Reset"] = true;
    });
    await page.click("#file-menu-toggle");
    await page.click("#new-file");
    await page.waitForFunction(() => document.getElementById("document-title").textContent === "未命名.md");
    assert.equal(await editorValue(page), "");
    assert.equal(await hidden(page, "#editor-pane"), false);
    assert.equal(await text(page, "#status-text"), "新文档 · 尚未保存");
    // Its drafts go under the key the backend gave it.
    await page.keyboard.type("新文字");
    await page.waitForFunction(() => window.__calls.some(([n, key]) => n === "Reader.SyncRecovery" && key === "NEWKEY"));
    assert.deepEqual((await calls(page, "Reader.SyncRecovery")).at(-1), ["Reader.SyncRecovery", "NEWKEY", "未命名.md", "新文字", true]);
    // The first save asks for a place.
    await page.evaluate(() => {
      window.__answers["Reader.Save"] = null;
    });
    await page.click("#save-file");
    await page.waitForFunction(() => window.__calls.some(([n]) => n === "Reader.Save"));
    assert.deepEqual((await calls(page, "Reader.Save"))[0], ["Reader.Save", "新文字", 0, true]);
    await page.close();
  });
});

describe("recovery drafts", () => {
  it("syncs 500 ms after the last edit, at once when the window loses focus, and clears after a save", async () => {
    const saved = version({ markdown: `${DOC.markdown}字`, revision: 4 });
    const { page } = await openApp({ "Reader.Save": saved });
    // The document just opened has no draft, so there is none to remove:
    // the first sync is the first edit's.
    await page.click("#edit-toggle");
    await typeAtEnd(page, "字");
    assert.equal(await text(page, "#recovery-state"), "正在准备恢复副本…");
    await page.waitForTimeout(250);
    assert.deepEqual(await calls(page, "Reader.SyncRecovery"), []);
    await page.waitForFunction(() => window.__calls.some(([n]) => n === "Reader.SyncRecovery"), null, { timeout: 2000 });
    assert.deepEqual(await calls(page, "Reader.SyncRecovery"), [["Reader.SyncRecovery", "KEY", "notes.md", saved.markdown, true]]);
    await page.waitForFunction(() => document.getElementById("recovery-state").textContent === "恢复副本已更新");

    await typeAtEnd(page, "又");
    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    assert.equal((await calls(page, "Reader.SyncRecovery")).length, 2);

    await page.keyboard.press("Backspace");
    await page.click("#save-file");
    await waitForToast(page, "已保存。");
    await page.waitForFunction(() => {
      const last = window.__calls.filter(([n]) => n === "Reader.SyncRecovery").at(-1);
      return last && last[4] === false;
    });
    assert.deepEqual((await calls(page, "Reader.SyncRecovery")).at(-1), ["Reader.SyncRecovery", "KEY", "notes.md", "", false]);
    assert.equal(await text(page, "#recovery-state"), "");
    await page.close();
  });

  // The page's process ended with unsaved edits and the page started again
  // over the same document: the edits are in the document's draft.
  const listed = (id, name) => ({ id, name, originalPath: `/home/me/${name}`, markdown: "", updatedAt: "2026-12-01T08:00:00Z", error: "" });
  const OWN = { ...listed("KEY", "notes.md"), markdown: `${DOC.markdown}未保存的字\n` };

  it("takes the shown document's unsaved edits back from its draft when the page starts again", async () => {
    const saved = version({ markdown: OWN.markdown, revision: 4 });
    const { page } = await openApp({
      "Reader.ActiveDraft": OWN,
      "Reader.RecoveryDrafts": [listed("KEY", "notes.md"), listed("OTHER", "别的.md")],
      "Reader.Save": saved,
    });
    await waitForToast(page, "页面已重新载入，未保存的更改已恢复。");
    assert.equal(await text(page, "#document-title"), "● notes.md");
    assert.deepEqual((await calls(page, "Reader.SetDirty")).at(-1), ["Reader.SetDirty", true]);
    await page.waitForFunction(() => document.getElementById("markdown").textContent.includes("未保存的字"));
    // The banner tells of the other draft only.
    await page.waitForSelector("#recovery-banner:not([hidden])");
    assert.equal(await text(page, "#recovery-count"), "发现 1 份未保存的恢复副本");
    await page.waitForFunction(() => window.__calls.some(([n]) => n === "Reader.SyncRecovery"));
    assert.deepEqual(await calls(page, "Reader.SyncRecovery"), [["Reader.SyncRecovery", "KEY", "notes.md", OWN.markdown, true]]);
    await startEditing(page);
    assert.equal(await editorValue(page), OWN.markdown);

    // Saved, the draft goes.
    await page.click("#save-file");
    await waitForToast(page, "已保存。");
    await page.waitForFunction(() => window.__calls.filter(([n]) => n === "Reader.SyncRecovery").length === 2);
    assert.deepEqual((await calls(page, "Reader.SyncRecovery")).at(-1), ["Reader.SyncRecovery", "KEY", "notes.md", "", false]);
    await page.close();
  });

  it("removes a draft of the shown document that holds no edits, and does not list it", async () => {
    const { page } = await openApp({
      "Reader.ActiveDraft": { ...OWN, markdown: DOC.markdown },
      "Reader.RecoveryDrafts": [listed("KEY", "notes.md")],
    });
    await page.waitForFunction(() => window.__calls.some(([n]) => n === "Reader.SyncRecovery"));
    assert.deepEqual(await calls(page, "Reader.SyncRecovery"), [["Reader.SyncRecovery", "KEY", "notes.md", "", false]]);
    assert.equal(await text(page, "#document-title"), "notes.md");
    assert.equal(await hidden(page, "#recovery-banner"), true);
    await page.close();
  });

  it("says when a draft could not be written", async () => {
    const { page } = await openApp({ "Reader.SyncRecovery": { $reject: "disk full" } });
    await page.click("#edit-toggle");
    await typeAtEnd(page, "字");
    await page.waitForFunction(() => document.getElementById("recovery-state").textContent === "恢复副本写入失败，请及时保存");
    await page.close();
  });

  it("restores a draft as a new unsaved document in editing mode; a draft with an error cannot be restored", async () => {
    const drafts = [
      { id: "AAA", name: "旧笔记.md", originalPath: "/home/me/旧笔记.md", markdown: "", updatedAt: "2026-12-01T08:00:00Z", error: "" },
      { id: "BBB", name: "坏的.md", originalPath: "", markdown: "", updatedAt: "", error: "草稿文件已损坏" },
    ];
    const { page } = await openApp({
      "Reader.Current": null,
      "Reader.RecoveryDrafts": drafts,
      "Reader.RestoreRecovery": { ...drafts[0], markdown: "# 草稿里的字\n" },
    });
    await page.waitForSelector("#recovery-banner:not([hidden])");
    assert.equal(await text(page, "#recovery-count"), "发现 2 份未保存的恢复副本");
    await page.click("#recovery-open");
    await page.waitForSelector(".recovery-row");
    const rows = await page.$$eval(".recovery-row", (all) =>
      all.map((row) => ({
        name: row.querySelector("strong").textContent,
        meta: row.querySelector("p").textContent,
        restore: row.querySelectorAll("button")[0].disabled,
      })),
    );
    assert.equal(rows[0].name, "旧笔记.md");
    assert.match(rows[0].meta, / · \/home\/me\/旧笔记\.md$/);
    assert.deepEqual(rows[1], { name: "坏的.md", meta: "草稿文件已损坏", restore: true });

    await page.click(".recovery-row button");
    await waitForToast(page, "已恢复为未保存文档，请选择保存位置。");
    assert.equal(await editorValue(page), "# 草稿里的字\n");
    assert.equal(await hidden(page, "#editor-pane"), false);
    assert.equal(await text(page, "#document-title"), "● 旧笔记.md");
    assert.equal(await hidden(page, "#recovery-panel"), true);
    await page.waitForFunction(() => document.getElementById("markdown").textContent.includes("草稿里的字"));
    // The draft's own key keeps syncing it.
    assert.deepEqual((await calls(page, "Reader.SyncRecovery")).at(-1), ["Reader.SyncRecovery", "AAA", "旧笔记.md", "# 草稿里的字\n", true]);
    await page.close();
  });

  it("deletes a draft after asking, and says when it cannot", async () => {
    const drafts = [{ id: "AAA", name: "旧笔记.md", originalPath: "", markdown: "", updatedAt: "", error: "" }];
    const { page } = await openApp({ "Reader.RecoveryDrafts": drafts, "Reader.DeleteRecovery": { $reject: "no" } });
    const questions = [];
    page.on("dialog", (dialog) => {
      questions.push(dialog.message());
      dialog.accept();
    });
    await page.click("#recovery-open");
    await page.waitForSelector(".recovery-row");
    assert.equal(await text(page, ".recovery-row p"), "未命名文档");
    await page.click(".recovery-row .text-button");
    await waitForToast(page, "无法删除恢复副本。");
    assert.deepEqual(questions, ["删除“旧笔记.md”的恢复副本？此操作不删除原文件。"]);

    await page.evaluate(() => {
      window.__answers["Reader.DeleteRecovery"] = null;
      window.__answers["Reader.RecoveryDrafts"] = [];
    });
    await page.click(".recovery-row .text-button");
    await page.waitForFunction(() => document.getElementById("recovery-items").textContent.startsWith("没有待恢复草稿"));
    assert.deepEqual((await calls(page, "Reader.DeleteRecovery")).at(-1), ["Reader.DeleteRecovery", "AAA"]);
    assert.equal(await hidden(page, "#recovery-banner"), true);
    await page.close();
  });
});
