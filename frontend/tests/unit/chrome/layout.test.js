// The pane sizes the separators may reach: the outline's width while dragged
// and as drawn in small workspaces, and the steps of the handles' keys.
import { describe, expect, it } from "vitest";
import { dragOutlineWidth, shownOutlineWidth, steppedValue } from "../../../src/chrome/layout.js";

describe("outline width", () => {
  it.each([
    // value, workspace width, width reached by a drag
    [300, 1200, 300],
    [500, 1200, 380],
    [100, 1200, 160],
    [379.6, 1200, 379.6],
    // The reader keeps 320 px beside the outline.
    [300, 600, 280],
    [200, 600, 200],
    [380, 700, 380],
    [381, 700, 380],
    // Too small a workspace for both: the outline stays at its minimum.
    [300, 400, 160],
    [100, 400, 160],
  ])("a drag to %s px in a %s px workspace reaches %s px", (value, workspace, expected) => {
    expect(dragOutlineWidth(value, workspace)).toBe(expected);
  });

  it.each([
    // chosen width, workspace width, width drawn
    [224, 1200, 224],
    [380, 600, 280],
    [224, 500, 180],
    [224, 400, 160],
    [224, 0, 160],
    [170, 400, 160],
  ])("a chosen width of %s px in a %s px workspace is drawn at %s px", (value, workspace, expected) => {
    expect(shownOutlineWidth(value, workspace)).toBe(expected);
  });
});

describe("keys on a separator", () => {
  it.each([
    // handle, key, value, narrow window, next value (null: key ignored)
    ["outline", "ArrowRight", 224, false, 240],
    ["outline", "ArrowLeft", 224, false, 208],
    ["outline", "ArrowRight", 370, false, 380],
    ["outline", "ArrowLeft", 170, false, 160],
    ["outline", "Home", 300, false, 224],
    ["outline", "ArrowUp", 224, false, null],
    ["outline", "ArrowDown", 224, true, null],
    ["outline", "End", 224, false, null],
    ["outline", "PageUp", 224, false, null],
    ["editor", "ArrowRight", 0.45, false, 0.475],
    ["editor", "ArrowLeft", 0.45, false, 0.425],
    ["editor", "ArrowRight", 0.74, false, 0.75],
    ["editor", "ArrowLeft", 0.26, false, 0.25],
    ["editor", "Home", 0.7, false, 0.45],
    ["editor", "ArrowDown", 0.45, false, null],
    // Stacked in a narrow window, the editor's handle moves up and down.
    ["editor", "ArrowDown", 0.45, true, 0.475],
    ["editor", "ArrowUp", 0.45, true, 0.425],
    ["editor", "ArrowRight", 0.45, true, null],
    ["editor", "Home", 0.3, true, 0.45],
    ["editor", "PageDown", 0.45, true, null],
  ])("%s handle, %s from %s (narrow: %s) gives %s", (handle, key, value, narrow, expected) => {
    const next = steppedValue(handle, key, value, narrow);
    if (expected === null) expect(next).toBeNull();
    else expect(next).toBeCloseTo(expected, 10);
  });
});
