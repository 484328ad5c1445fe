import { afterEach, describe, expect, it, vi } from "vitest";
import { countWords, formatCount, readingMinutes } from "../../src/markdown/words.js";
import { configureRenderCurrent, renderCurrent, unclosedNotice } from "../../src/markdown/current.js";
import { loadYaml } from "../../src/markdown/frontmatter.js";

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

describe("renderCurrent", () => {
  function page() {
    document.body.innerHTML =
      '<div id="document-meta"></div><div id="document-notice" hidden></div><article id="markdown"></article><span id="word-count"></span>';
  }

  afterEach(() => {
    configureRenderCurrent(null);
    document.body.replaceChildren();
  });

  it("does nothing without a current document", () => {
    page();
    const services = { currentDocument: () => null, workingCopy: () => "# x", setHeadings: vi.fn() };
    configureRenderCurrent(services);
    expect(renderCurrent()).toBeNull();
    expect(services.setHeadings).not.toHaveBeenCalled();
    expect(document.getElementById("markdown").childNodes.length).toBe(0);
  });

  it("renders the working copy and updates the reading chrome in order", () => {
    page();
    const order = [];
    const services = {
      currentDocument: () => ({ assetBase: "localasset://localhost/T/" }),
      workingCopy: () => "# 标题\n\n正文 some words\n\n<details><summary>S</summary>\n\n![p](p.png)",
      applyCodeWrap: () => order.push("wrap"),
      setHeadings: (headings) => order.push(["headings", headings]),
      setWordCount: (count) => order.push(["count", count]),
      rebuildOutline: () => order.push("outline"),
      invalidateLayout: () => order.push("layout"),
      refreshFind: () => order.push("find"),
      track: () => order.push("track"),
    };
    configureRenderCurrent(services);
    renderCurrent();
    const article = document.getElementById("markdown");
    expect(article.querySelector("img").getAttribute("src")).toBe("localasset://localhost/T/p.png");
    // 标题 (2) + 正文 (2) + some words (2) + S (1) + the code-free rest.
    const count = countWords(article.textContent);
    expect(count).toBe(7);
    expect(order).toEqual([
      "wrap",
      ["headings", [{ id: "md-标题", text: "标题", level: 1 }]],
      ["count", 7],
      "outline",
      "layout",
      "find",
      "track",
    ]);
    const notice = document.getElementById("document-notice");
    expect(notice.hidden).toBe(false);
    expect(notice.textContent).toBe(unclosedNotice(1));
    expect(notice.textContent).toBe("文档中有 1 处未闭合的折叠区域，已展开显示。原文件未改动。");
    expect(document.getElementById("document-meta").textContent).toBe("约 1 分钟阅读");
    expect(document.getElementById("word-count").textContent).toBe("7 字");
  });

  it("hides the notice when every folding block is closed and counts code-block labels", () => {
    page();
    configureRenderCurrent({ currentDocument: () => ({ assetBase: "" }), workingCopy: () => "```\nx\n```" });
    renderCurrent();
    expect(document.getElementById("document-notice").hidden).toBe(true);
    // "text" label, "换行" button (2) and the code "x".
    expect(document.getElementById("word-count").textContent).toBe("4 字");
  });

  it("recounts once a front-matter panel is completed", async () => {
    page();
    configureRenderCurrent({ currentDocument: () => ({ assetBase: "" }), workingCopy: () => "---\ntitle: 长标题\n---\nx" });
    renderCurrent();
    await loadYaml();
    await new Promise((resolve) => setTimeout(resolve, 0));
    // 文档信息 (4) + 长标题 (3) + source "title" "长标题" (1 + 3) + x.
    expect(document.getElementById("word-count").textContent).toBe("12 字");
  });
});
