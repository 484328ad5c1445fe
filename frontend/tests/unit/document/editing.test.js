import { describe, expect, it } from "vitest";
import { LONG_RENDER_DELAY_MS, RENDER_DELAY_MS, renderDelay } from "../../../src/document/editor-pane.js";
import { downloadName } from "../../../src/document/saving.js";

describe("the preview's pause after typing", () => {
  it.each([
    ["a short note", 10, RENDER_DELAY_MS],
    ["exactly the long-text bound", 300_000, RENDER_DELAY_MS],
    ["one character more", 300_001, LONG_RENDER_DELAY_MS],
    ["a 400,000-character text", 400_000, LONG_RENDER_DELAY_MS],
  ])("%s waits the right time", (_, length, delay) => {
    expect(renderDelay(length)).toBe(delay);
  });
});

describe("the name of a downloaded copy", () => {
  it.each([
    ["notes.markdown", "notes.md"],
    ["notes.md", "notes.md"],
    ["README", "README.md"],
    ["a.tar.gz", "a.tar.md"],
    ["给文字一点留白.md", "给文字一点留白.md"],
    [".md", ".md"],
  ])("%s downloads as %s", (name, expected) => {
    expect(downloadName(name)).toBe(expected);
  });
});
