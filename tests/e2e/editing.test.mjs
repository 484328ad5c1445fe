// Editing and saving in the real app: the file's own encoding survives a
// save, an outside change never replaces unsaved edits, a new document is
// saved through the save dialog, and edits outlive a killed process as a
// draft. Screenshots of what a user sees are kept in build/e2e for
// `make screenshots`.
import assert from "node:assert/strict";
import { access, mkdir, readFile } from "node:fs/promises";
import path from "node:path";
import { after, afterEach, before, describe, it } from "node:test";

import { caretToEnd, editorFocused, editorValue } from "./editor.mjs";
import { Desktop, Session, answerFileDialog, answerPageQuestion, artifacts, binary, request, sleep, titleFor, waitFor, windowTitled } from "./harness.mjs";

const $ = async (session, selector) => {
  const [element] = await session.findAll(selector);
  assert.ok(element, `${selector} is in the page`);
  return element;
};
const click = async (session, selector) => session.click(await $(session, selector));
// Keys typed into an element through WebDriver, as the keyboard would; a
// line break is the Enter key.
const type = async (session, selector, text) =>
  request("POST", `${session.base}/element/${Object.values(await $(session, selector))[0]}/value`, {
    text: text.replaceAll("\n", "\uE007"),
  });
const text = (session, selector) =>
  session.execute("return document.querySelector(arguments[0])?.textContent ?? null", [selector]);
const shown = (session, selector) =>
  session.execute("const e = document.querySelector(arguments[0]); return Boolean(e) && !e.hidden", [selector]);
const toast = (session, message) =>
  waitFor(async () => (await text(session, "#toast")) === message, { timeout: 15_000, what: `the toast "${message}"` });

// The page's own question (confirm) as the automation session reads it; the
// app's message box that shows it is answered with keys.
const alertText = (session) => request("GET", `${session.base}/alert/text`);

// The app's window, cut to a small picture of what the user sees.
async function snapshot(desktop, window, name) {
  await mkdir(artifacts, { recursive: true });
  const file = path.join(artifacts, name);
  // What the page just changed reaches the screen with the next paint.
  await sleep(500);
  await desktop.run("import", ["-window", window.id, file]);
  return file;
}

describe("editing and saving in the app", { timeout: 240_000 }, () => {
  let desktop, driver, session;
  const xdotool = (...args) => desktop.run("xdotool", args);

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    driver = await desktop.startDriver();
  });

  afterEach(async () => {
    await session?.delete();
    session = undefined;
  });

  after(async () => {
    await desktop?.stop();
  });

  it("saves an edit with the file's own line endings and byte order mark", async () => {
    const original = "\uFEFF# 标题\r\n\r\n第一段。\r\n";
    const file = await desktop.writeDocument("crlf.md", original);
    session = await Session.create(driver.url, [file]);
    await windowTitled(desktop, titleFor("crlf.md"));
    await waitFor(async () => (await text(session, "#markdown"))?.includes("第一段"), { what: "the document" });

    await click(session, "#edit-toggle");
    await editorFocused(session);
    assert.equal(await editorValue(session), "# 标题\n\n第一段。\n");
    await caretToEnd(session);
    await type(session, "#editor", "第二段。\n");
    await waitFor(async () => (await text(session, "#markdown")).includes("第二段"), { what: "the preview to follow" });
    assert.equal(await text(session, "#status-text"), "未保存");
    await windowTitled(desktop, `• ${titleFor("crlf.md")}`);

    await click(session, "#save-file");
    await toast(session, "已保存。");
    assert.equal(await readFile(file, "utf8"), "\uFEFF# 标题\r\n\r\n第一段。\r\n第二段。\r\n");
    await waitFor(async () => (await text(session, "#status-text")) === "已同步 · 正在监听文件", { what: "synced again" });
    await windowTitled(desktop, titleFor("crlf.md"));
  });

  it("keeps unsaved edits when the file is replaced outside, refuses a plain save, and loads the disk version after asking", async () => {
    const file = await desktop.writeDocument("shared.md", "# 共享\n\n原文。\n");
    session = await Session.create(driver.url, [file]);
    const window = await windowTitled(desktop, titleFor("shared.md"));
    await waitFor(async () => (await text(session, "#markdown"))?.includes("原文"), { what: "the document" });
    await click(session, "#edit-toggle");
    await editorFocused(session);
    await caretToEnd(session);
    await type(session, "#editor", "我的修改。");
    const mine = await editorValue(session);
    // The draft is on its way before the outside change.
    await sleep(700);

    await desktop.renameSave(file, "# 共享\n\n别处保存的版本。\n");
    await waitFor(() => shown(session, "#conflict-bar"), { timeout: 15_000, what: "the conflict bar" });
    assert.equal(await editorValue(session), mine);
    assert.equal(await text(session, "#status-text"), "外部文件已更新 · 修改已保留");
    await snapshot(desktop, window, "conflict.png");

    // The backend refuses to overwrite what it has not shown.
    await click(session, "#save-file");
    await waitFor(async () => {
      const message = await text(session, "#toast");
      return message && message !== "" && !(await session.execute('return document.getElementById("app").hasAttribute("aria-busy")')) && message;
    }, { what: "the refusal" });
    assert.equal(await text(session, "#toast"), "文件已在外部更新。请加载磁盘版本，或将当前修改另存为新文件。");
    assert.equal(await readFile(file, "utf8"), "# 共享\n\n别处保存的版本。\n");
    assert.equal(await editorValue(session), mine);

    await click(session, "#load-disk");
    assert.equal(await alertText(session), "加载磁盘版本将放弃当前未保存的修改，是否继续？");
    await answerPageQuestion(desktop, false);
    assert.equal(await editorValue(session), mine);
    await click(session, "#load-disk");
    await answerPageQuestion(desktop, true);
    await waitFor(async () => (await editorValue(session)) === "# 共享\n\n别处保存的版本。\n", { what: "the disk text" });
    assert.equal(await shown(session, "#conflict-bar"), false);
    assert.equal(await text(session, "#editor-dirty"), "已保存");
    await windowTitled(desktop, titleFor("shared.md"));
  });

  it("shows what differs between the disk version and the unsaved edits, with both ways out beside it", async () => {
    const paragraphs = Array.from({ length: 400 }, (_, i) => `第 ${i + 1} 段。`);
    const file = await desktop.writeDocument("compare.md", `# 比较\n\n${paragraphs.join("\n")}\n`);
    session = await Session.create(driver.url, [file]);
    const window = await windowTitled(desktop, titleFor("compare.md"));
    await waitFor(async () => (await text(session, "#markdown"))?.includes("第 400 段"), { what: "the document" });
    await click(session, "#edit-toggle");
    await editorFocused(session);
    await caretToEnd(session);
    await type(session, "#editor", "我的结尾。");
    await windowTitled(desktop, `• ${titleFor("compare.md")}`);

    const disk = `# 比较\n\n${paragraphs.map((p, i) => (i === 199 ? "第 200 段，别处改过。" : p)).join("\n")}\n`;
    await desktop.renameSave(file, disk);
    await waitFor(() => shown(session, "#conflict-bar"), { timeout: 15_000, what: "the conflict bar" });
    assert.equal(await shown(session, "#diff-view"), false);

    await click(session, "#show-diff");
    await waitFor(() => shown(session, "#diff-view"), { what: "the comparison" });
    assert.equal(await text(session, "#diff-summary"), "共 2 处不同：磁盘版本独有 1 行，当前修改独有 2 行。");
    const rows = await session.execute(
      `return [...document.querySelectorAll("#diff-hunks .diff-line:not(.is-same)")].map((row) =>
        [row.classList.contains("is-disk") ? "disk" : "mine", ...[...row.children].map((cell) => cell.textContent)]);`,
    );
    // The caret was after the last line break: the typing is a line of its own.
    assert.deepEqual(rows, [
      ["disk", "202", "", "−", "第 200 段，别处改过。"],
      ["mine", "", "202", "+", "第 200 段。"],
      ["mine", "", "403", "+", "我的结尾。"],
    ]);
    // Only the changed places with three lines of context, not the whole text.
    assert.equal(await session.execute('return document.querySelectorAll("#diff-hunks .diff-line").length'), 3 + 3 * 3);
    await snapshot(desktop, window, "diff-warm.png");
    await session.execute('document.querySelector("[data-theme-choice=dark]").click(); return null;');
    await snapshot(desktop, window, "diff-dark.png");
    await session.execute('document.querySelector("[data-theme-choice=warm]").click(); return null;');

    await click(session, "#diff-load-disk");
    assert.equal(await alertText(session), "加载磁盘版本将放弃当前未保存的修改，是否继续？");
    await answerPageQuestion(desktop, true);
    await waitFor(async () => (await editorValue(session)) === disk, { what: "the disk text" });
    assert.equal(await shown(session, "#conflict-bar"), false);
    assert.equal(await shown(session, "#diff-view"), false);
  });

  it("saves a new document through the save dialog, and the title follows", async () => {
    session = await Session.create(driver.url, []);
    const window = await windowTitled(desktop, "静笺 · Nolu");
    await waitFor(() => shown(session, "#empty-state"), { what: "the start page" });
    await snapshot(desktop, window, "start-warm.png");
    await session.execute('document.querySelector("[data-theme-choice=dark]").click(); return null;');
    await sleep(300);
    await snapshot(desktop, window, "start-dark.png");
    await session.execute('document.querySelector("[data-theme-choice=warm]").click(); return null;');

    // The sample, as the start page offers it.
    await click(session, "#sample");
    await waitFor(async () => (await session.findAll("#markdown pre code.hljs")).length === 2, { what: "the sample" });
    assert.equal(await text(session, "#document-title"), "给文字一点留白.md");
    await snapshot(desktop, window, "document.png");
    // The sample's source beside it, in the warm and the dark theme.
    await click(session, "#edit-toggle");
    await editorFocused(session);
    await snapshot(desktop, window, "editing.png");
    await session.execute('document.querySelector("[data-theme-choice=dark]").click(); return null;');
    await snapshot(desktop, window, "editing-dark.png");
    await session.execute('document.querySelector("[data-theme-choice=warm]").click(); return null;');
    await click(session, "#edit-toggle");

    await click(session, "#file-menu-toggle");
    await click(session, "#new-file");
    await waitFor(() => shown(session, "#editor-pane"), { what: "the editor" });
    await editorFocused(session);
    assert.equal(await text(session, "#document-title"), "未命名.md");
    await type(session, "#editor", "# 新写的\n\n一句话。\n");
    await click(session, "#save-file");

    const target = path.join(desktop.docs, "新文档.md");
    await answerFileDialog(desktop, "保存 Markdown", target);
    await toast(session, "已保存。");
    assert.equal(await readFile(target, "utf8"), "# 新写的\n\n一句话。\n");
    await windowTitled(desktop, titleFor("新文档.md"));
    assert.equal(await text(session, "#document-title"), "新文档.md");
    assert.equal(await text(session, "#status-text"), "已同步 · 正在监听文件");
  });

  it("offers typed text again after the app is killed, restores it dirty in editing mode, and asks where to save it", async () => {
    const file = await desktop.writeDocument("crash.md", "# 崩溃之前\n");
    session = await Session.create(driver.url, [file]);
    const window = await windowTitled(desktop, titleFor("crash.md"));
    await waitFor(async () => (await text(session, "#markdown"))?.includes("崩溃之前"), { what: "the document" });
    await click(session, "#edit-toggle");
    await editorFocused(session);
    await caretToEnd(session);
    await type(session, "#editor", "\n来不及保存的字。\n");
    const typed = await editorValue(session);
    await waitFor(async () => (await text(session, "#recovery-state")) === "恢复副本已更新", { what: "the draft written" });

    const pid = Number((await xdotool("getwindowpid", window.id)).trim());
    process.kill(pid, "SIGKILL");
    await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === window.id), { what: "the app gone" });
    await session.delete();

    session = await Session.create(driver.url, []);
    await waitFor(() => shown(session, "#recovery-banner"), { timeout: 15_000, what: "the banner" });
    assert.equal(await text(session, "#recovery-count"), "发现 1 份未保存的恢复副本");
    await click(session, "#recovery-open");
    await waitFor(async () => (await session.findAll(".recovery-row")).length === 1, { what: "the draft listed" });
    assert.equal(await text(session, ".recovery-row strong"), "crash.md");
    await click(session, ".recovery-row button");
    await toast(session, "已恢复为未保存文档，请选择保存位置。");
    assert.equal(await editorValue(session), typed);
    assert.equal(await shown(session, "#editor-pane"), true);
    assert.equal(await text(session, "#editor-dirty"), "未保存");
    assert.equal(await text(session, "#document-title"), "● crash.md");
    // The original file is untouched until the user chooses.
    assert.equal(await readFile(file, "utf8"), "# 崩溃之前\n");

    await click(session, "#save-file");
    const dialog = await windowTitled(desktop, "保存 Markdown");
    await xdotool("windowfocus", "--sync", dialog.id);
    await xdotool("key", "Escape");
    await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === dialog.id), { what: "the dialog closed" });
    await waitFor(async () => !(await session.execute('return document.getElementById("app").hasAttribute("aria-busy")')), {
      what: "the save to end",
    });
    assert.equal(await editorValue(session), typed);
    assert.equal(await text(session, "#editor-dirty"), "未保存");
  });
});
