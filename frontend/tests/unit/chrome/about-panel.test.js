// The notices as the about panel shows them: headings, lines and licence
// texts, every one as text.
import { describe, expect, it } from "vitest";
import { noticeElements } from "../../../src/chrome/about-panel.js";

const shape = (markdown) => noticeElements(markdown).map((e) => [e.tagName.toLowerCase(), e.textContent]);

describe("noticeElements", () => {
  it.each([
    ["# 第三方声明\n\n说明。", [["h3", "第三方声明"], ["p", "说明。"]]],
    ["### marked 18.4.1\n\n许可证：MIT", [["h4", "marked 18.4.1"], ["p", "许可证：MIT"]]],
    ["```text\nMIT License\n\n<b>x</b>\n```", [["pre", "MIT License\n\n<b>x</b>"]]],
    ["````text\na ``` b\n````", [["pre", "a ``` b"]]],
    ["<script>alert(1)</script>\n\n- item", []],
  ])("%j", (markdown, expected) => {
    expect(shape(markdown)).toEqual(expected);
  });

  it("keeps markup in a line as its text", () => {
    const [p] = noticeElements('许可证：<img src=x onerror="alert(1)">');
    expect(p.querySelector("img")).toBeNull();
    expect(p.textContent).toContain("<img");
  });
});
