import { afterEach, describe, expect, it, vi } from "vitest";
import { Announcer, KEPT_MESSAGES } from "../../../src/chrome/announcer.js";
import { Toast, TOAST_MS } from "../../../src/chrome/toast.js";

afterEach(() => {
  document.body.replaceChildren();
  vi.useRealTimers();
});

function region() {
  const element = document.createElement("div");
  element.setAttribute("role", "status");
  document.body.append(element);
  return element;
}
const lines = (element) => [...element.children].map((line) => line.textContent);

describe("the announcer", () => {
  it.each([
    ["one message", ["已打开 笔记.md"], ["已打开 笔记.md"]],
    ["the same words twice are two messages", ["已保存", "已保存"], ["已保存", "已保存"]],
    [
      "only the latest are kept",
      ["一", "二", "三", "四", "五"],
      ["三", "四", "五"],
    ],
  ])("%s", (_, said, kept) => {
    const element = region();
    const announcer = new Announcer(element);
    for (const message of said) announcer.say(message);
    expect(lines(element)).toEqual(kept);
    expect(element.childElementCount).toBeLessThanOrEqual(KEPT_MESSAGES);
  });
});

describe("the toast", () => {
  it("is seen for a while and read out once per message", () => {
    vi.useFakeTimers();
    const element = document.createElement("div");
    element.hidden = true;
    const said = [];
    const toast = new Toast(element, { say: (message) => said.push(message) });
    toast.show("已恢复默认分栏宽度。");
    expect([element.hidden, element.textContent]).toEqual([false, "已恢复默认分栏宽度。"]);
    toast.show("已恢复默认分栏宽度。");
    expect(said).toEqual(["已恢复默认分栏宽度。", "已恢复默认分栏宽度。"]);
    vi.advanceTimersByTime(TOAST_MS);
    expect(element.hidden).toBe(true);
  });
});
