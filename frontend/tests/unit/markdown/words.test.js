import { afterEach, describe, expect, it, vi } from "vitest";
import { countWords, formatCount, readingMinutes } from "../../../src/markdown/words.js";
import { renderDocument, unclosedNotice } from "../../../src/markdown/current.js";
import { DocumentView } from "../../../src/document/document-view.js";
import { DocumentFlow } from "../../../src/document/documents.js";
import { StatusBar } from "../../../src/chrome/statusbar.js";
import { DocumentSession } from "../../../src/document/session.js";
import { loadYaml } from "../../../src/markdown/frontmatter.js";

describe("word count", () => {
  it.each([
    ["", 0],
    ["hello world", 2],
    ["don't stop", 2],
    ["it’s well-known", 2],
    ["a--b", 2],
    ["a''b", 2],
    ["x-", 1],
    ["你好世界", 4],
    ["你好 world", 3],
    ["中文English混排", 5],
    ["數字 123 and 4.5", 6],
    ["兼容字\uF900", 4],
    ["㐀", 1],
    ["Ünïcödé слово", 2],
    ["  \n\t ", 0],
    ["e-mail's", 1],
  ])("%j counts %i", (text, count) => {
    expect(countWords(text)).toBe(count);
  });

  it.each([
    [0, 1],
    [1, 1],
    [450, 1],
    [451, 2],
    [9000, 20],
  ])("%i words read in %i minutes", (count, minutes) => {
    expect(readingMinutes(count)).toBe(minutes);
  });

  it("groups digits", () => {
    expect(formatCount(1234567)).toBe("1,234,567 字");
    expect(formatCount(12)).toBe("12 字");
  });
});

describe("rendering the shown document", () => {
  // The document shell and the status bar's count, as the page has them.
  function page() {
    document.body.innerHTML =
      '<div id="document-meta"></div><div id="document-notice" hidden></div><article id="markdown"></article><span id="word-count"></span>';
    const $ = (id) => document.getElementById(id);
    const button = () => document.createElement("button");
    const view = new DocumentView(
      {
        reader: document.body,
        meta: $("document-meta"),
        notice: $("document-notice"),
        article: $("markdown"),
        openButton: button(),
        newButton: button(),
        sampleButton: button(),
      },
      {},
    );
    const statusbar = new StatusBar({ words: $("word-count") });
    return { view, statusbar, $ };
  }

  afterEach(() => {
    document.body.replaceChildren();
  });

  it("does nothing without a document", () => {
    const { $ } = page();
    const report = vi.fn();
    expect(renderDocument(null, "# x", $("markdown"), { report })).toBeNull();
    expect(report).not.toHaveBeenCalled();
    expect($("markdown").childNodes.length).toBe(0);
  });

  it("renders the working copy passed down and brings the results back up, in order", () => {
    const { view, statusbar, $ } = page();
    const order = [];
    const session = new DocumentSession();
    const flow = new DocumentFlow({
      session,
      view,
      hooks: {
        headings: (headings) => order.push(["headings", headings]),
        words: (count) => {
          order.push(["words", count]);
          statusbar.setWordCount(count);
        },
        rendered: () => order.push("rendered"),
      },
    });
    session.show({ path: "/a.md", assetBase: "localasset://localhost/T/", markdown: "stale" }, "native");
    session.setWorkingCopy("# 标题\n\n正文 some words\n\n<details><summary>S</summary>\n\n![p](p.png)");
    flow.render();
    const article = $("markdown");
    expect(article.querySelector("img").getAttribute("src")).toBe("localasset://localhost/T/p.png");
    // 标题 (2) + 正文 (2) + some words (2) + S (1) + the code-free rest.
    const count = countWords(article.textContent);
    expect(count).toBe(7);
    const headings = [{ id: "md-标题", text: "标题", level: 1 }];
    expect(order).toEqual([["headings", headings], ["words", 7], "rendered"]);
    expect(flow.headings).toEqual(headings);
    const notice = $("document-notice");
    expect(notice.hidden).toBe(false);
    expect(notice.textContent).toBe(unclosedNotice(1));
    expect(notice.textContent).toBe("文档中有 1 处未闭合的折叠区域，已展开显示。原文件未改动。");
    expect($("document-meta").textContent).toBe("约 1 分钟阅读");
    expect($("word-count").textContent).toBe("7 字");
  });

  it("hides the notice when every folding block is closed and counts code-block labels", () => {
    const { view, statusbar, $ } = page();
    const updates = [];
    view.render({ path: "/b.md", assetBase: "" }, "```\nx\n```", (update) => {
      updates.push(update.stage);
      statusbar.setWordCount(update.words);
    });
    expect(updates).toEqual(["done"]);
    expect($("document-notice").hidden).toBe(true);
    // "text" label, "换行" button (2) and the code "x".
    expect($("word-count").textContent).toBe("4 字");
  });

  it("recounts once a front-matter panel is completed", async () => {
    const { view, statusbar, $ } = page();
    const updates = [];
    view.render({ path: "/c.md", assetBase: "" }, "---\ntitle: 长标题\n---\nx", (update) => {
      updates.push(update);
      statusbar.setWordCount(update.words);
    });
    await loadYaml();
    await new Promise((resolve) => setTimeout(resolve, 0));
    // 文档信息 (4) + 长标题 (3) + source "title" "长标题" (1 + 3) + x.
    expect(updates.at(-1)).toEqual({ stage: "recount", words: 12 });
    expect($("word-count").textContent).toBe("12 字");
    expect($("document-meta").textContent).toBe("约 1 分钟阅读");
  });
});
