// Following the shown file in the real app when another program deletes it:
// written again at the same path it is read and followed on; once following
// has stopped (its folder went), 重新读取 (Ctrl+R, a GTK accelerator) reads
// it and follows it again.
import assert from "node:assert/strict";
import { access, mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Desktop, Session, binary, titleFor, waitFor, windowTitled } from "./harness.mjs";

const following = "已同步 · 正在监听文件";

describe("a shown file that another program deletes", { timeout: 120_000 }, () => {
  let desktop, session, folder, file, window;

  // What the page shows: the article's text and the status line.
  const shown = () =>
    session.execute(`return {
      article: document.getElementById("markdown")?.innerText ?? "",
      status: document.getElementById("status-text").textContent,
    };`);

  const showsState = (what, test) =>
    waitFor(
      async () => {
        const now = await shown();
        if (!test(now)) throw new Error(`the page shows ${JSON.stringify(now)}`);
        return now;
      },
      { timeout: 15_000, what },
    );

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    const driver = await desktop.startDriver();
    folder = path.join(desktop.docs, "notes");
    await mkdir(folder);
    file = path.join(folder, "notes.md");
    await writeFile(file, "# Notes\n\nfirst text\n");
    session = await Session.create(driver.url, [file]);
    window = await windowTitled(desktop, titleFor("notes.md"));
    await showsState("the document, followed", (s) => s.article.includes("first text") && s.status === following);
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  it("keeps the text while the file is gone, then reads and follows it once written again", async () => {
    await rm(file);
    const gone = await showsState("the read warning", (s) => s.status.startsWith("文件暂时无法读取，已保留上次预览："));
    assert.ok(gone.article.includes("first text"), "the last text stays shown");

    await writeFile(file, "# Notes\n\nwritten again\n");
    await showsState("the new text, followed", (s) => s.article.includes("written again") && s.status === following);

    await desktop.renameSave(file, "# Notes\n\nchanged later\n");
    await showsState("a later change", (s) => s.article.includes("changed later") && s.status === following);
  });

  it("once following has stopped, 重新读取 reads the file and follows it again", async () => {
    await rm(folder, { recursive: true });
    await showsState("following stopped", (s) => s.status === "文件监听已停止，请重新打开文件");

    await mkdir(folder);
    await writeFile(file, "# Notes\n\nback in its folder\n");
    await desktop.run("xdotool", ["windowfocus", "--sync", window.id]);
    await desktop.run("xdotool", ["key", "ctrl+r"]);
    await showsState("the file read again, followed", (s) => s.article.includes("back in its folder") && s.status === following);

    await writeFile(file, "# Notes\n\nfollowed again\n");
    await showsState("a change after the reload", (s) => s.article.includes("followed again") && s.status === following);
  });
});
