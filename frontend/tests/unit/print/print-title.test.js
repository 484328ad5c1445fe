import { describe, expect, it } from "vitest";
import { printTitle } from "../../../src/print/printing.js";

describe("the title a printed copy or PDF carries", () => {
  it.each([
    ["notes.md", "notes"],
    ["README", "README"],
    ["a.tar.gz", "a.tar"],
    ["周报.markdown", "周报"],
    ["/home/me/docs/第一章.md", "第一章"],
    [".notes", ".notes"],
  ])("%s gives %s", (name, title) => {
    expect(printTitle(name)).toBe(title);
  });
});
