import { describe, expect, it } from "vitest";
import { popoverRight } from "../../../src/chrome/panels.js";
import { countWords } from "../../../src/markdown/words.js";

describe("popover placement", () => {
  it.each([
    // window, panel, anchor's right edge → CSS right
    [1000, 268, 812, 188, "aligned with the anchor"],
    [1000, 268, 995, 12, "kept 12 px from the right edge"],
    [360, 268, 120, 80, "kept 12 px from the left edge"],
    [300, 268, 40, 20, "as far left as the window allows"],
    [260, 268, 200, 12, "a panel wider than the window sticks to the right margin"],
  ])("%i wide, %i panel, anchor at %i → %i (%s)", (width, panel, anchor, right) => {
    const result = popoverRight(width, panel, anchor);
    expect(result).toBe(right);
    expect(result).toBeGreaterThanOrEqual(12);
  });
});

describe("word count", () => {
  it.each([
    ["", 0],
    ["静笺 Nolu", 3],
    ["don't stop-the music", 3],
    ["a - b", 2],
    ["你好，world 2024 年", 5],
    ["𠀀 ok", 2],
    ["１２３ full-width digits", 3],
  ])("%j has %i words", (text, count) => {
    expect(countWords(text)).toBe(count);
  });
});
