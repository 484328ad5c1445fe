import { afterEach, describe, expect, it, vi } from "vitest";
import { copyText, COPY_FAILED } from "../../../src/markdown/clipboard.js";
import { render, configureRender } from "../../../src/markdown/render.js";

const original = { clipboard: navigator.clipboard, execCommand: document.execCommand };

function setClipboard(writeText) {
  Object.defineProperty(navigator, "clipboard", { value: writeText ? { writeText } : undefined, configurable: true });
}

afterEach(() => {
  Object.defineProperty(navigator, "clipboard", { value: original.clipboard, configurable: true });
  document.execCommand = original.execCommand;
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe("copyText", () => {
  it.each([
    ["the clipboard writes", () => Promise.resolve(), false, true, null],
    ["the clipboard refuses, the copy command works", () => Promise.reject(new Error("denied")), true, true, null],
    ["no clipboard, the copy command works", null, true, true, null],
    ["no clipboard, the copy command fails", null, false, true, COPY_FAILED],
    ["no clipboard, the copy command throws", null, "throw", true, COPY_FAILED],
  ])("%s", async (_, writeText, command, __, error) => {
    const copied = [];
    setClipboard(writeText && vi.fn(writeText));
    document.execCommand = vi.fn(() => {
      if (command === "throw") throw new Error("no");
      const area = document.querySelector("textarea.clipboard-fallback");
      copied.push(area?.value.slice(area.selectionStart, area.selectionEnd));
      return command;
    });
    const result = copyText("code text");
    if (error) await expect(result).rejects.toThrow(error);
    else await expect(result).resolves.toBeUndefined();
    if (command === true) expect(copied).toEqual(["code text"]);
    expect(document.querySelector("textarea")).toBeNull();
  });
});

describe("copy button", () => {
  const icons = (name) => `<svg class="icon" data-name="${name}"></svg>`;

  function button() {
    configureRender({ icon: icons });
    const article = document.createElement("article");
    document.body.append(article);
    render("```js\nlet a = 1;\n```", article, "");
    return article.querySelector("button.copy-code");
  }

  it("shows a check for 1800 ms after copying the code's text", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    setClipboard(writeText);
    const copy = button();
    expect(copy.querySelector("svg").dataset.name).toBe("copy");
    vi.useFakeTimers();
    copy.click();
    for (let i = 0; i < 10; i++) await Promise.resolve();
    expect(copy.getAttribute("aria-label")).toBe("已复制");
    expect(writeText).toHaveBeenCalledWith("let a = 1;\n");
    expect(copy.querySelector("svg").dataset.name).toBe("check");
    vi.advanceTimersByTime(1799);
    expect(copy.getAttribute("aria-label")).toBe("已复制");
    vi.advanceTimersByTime(1);
    expect(copy.getAttribute("aria-label")).toBe("复制代码");
    expect(copy.querySelector("svg").dataset.name).toBe("copy");
    expect(copy.querySelectorAll("svg").length).toBe(1);
  });

  it("says so on the button when copying fails", async () => {
    setClipboard(null);
    document.execCommand = () => false;
    const copy = button();
    copy.click();
    await vi.waitFor(() => expect(copy.getAttribute("title")).toBe("复制失败，请选中代码复制"));
    expect(copy.getAttribute("aria-label")).toBe("复制失败，请选中代码复制");
  });
});
