// What the status bar says of a link's target, by the kind of its href.
import { describe, expect, it } from "vitest";
import { describeLink } from "../../../src/reading/link-target.js";

const headings = { "md-安装": "安装", "md-第-2-节": "第 2 节" };
const headingText = (id) => headings[id] ?? null;

describe("a link's target", () => {
  it.each([
    // href, text told
    ["https://example.com/a?b=1#c", "https://example.com/a?b=1#c"],
    ["mailto:someone@example.com", "mailto:someone@example.com"],
    ["notes/other.md", "notes/other.md"],
    ["./notes/other.md#part", "notes/other.md#part"],
    ["../%E7%AC%94%E8%AE%B0/%E4%B8%80.md", "../笔记/一.md"],
    ["images/a%20b.png", "images/a b.png"],
    ["bad%E0%A4%A.md", "bad%E0%A4%A.md"],
    ["#md-安装", "本文内跳转：安装"],
    ["#%E5%AE%89%E8%A3%85", "本文内跳转：安装"],
    ["#md-%E7%AC%AC-2-%E8%8A%82", "本文内跳转：第 2 节"],
    ["#footnote-1", "本文内跳转：footnote-1"],
    ["ftp://host/file", "ftp://host/file"],
    ["  https://example.com  ", "https://example.com"],
  ])("%s reads %s", (href, told) => {
    expect(describeLink(href, headingText)).toBe(told);
  });

  it("tells nothing for a link without a target", () => {
    expect(describeLink("", headingText)).toBeNull();
    expect(describeLink("   ", headingText)).toBeNull();
  });
});
