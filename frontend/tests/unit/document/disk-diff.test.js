import { describe, expect, it } from "vitest";
import { CONTEXT_LINES, MAX_CHANGED_LINES, diskDiff } from "../../../src/document/disk-diff.js";
import { diffSummary } from "../../../src/document/diff-view.js";

const numbered = (count, label = "line") => Array.from({ length: count }, (_, i) => `${label} ${i + 1}`);
/** The hunks as compact text: "-3 old", "+3 new", " 4 same" (disk line for - and space, own line for +). */
const compact = (hunks) =>
  hunks.map((hunk) =>
    hunk.lines.map((l) => (l.kind === "mine" ? `+${l.myLine} ${l.text}` : `${l.kind === "disk" ? "-" : " "}${l.diskLine} ${l.text}`)),
  );

describe("the difference between the disk version and the working copy", () => {
  it.each([
    ["equal texts", "a\nb\n", "a\nb\n", []],
    ["a changed line", "a\nb\nc\n", "a\nB\nc\n", [[" 1 a", "-2 b", "+2 B", " 3 c"]]],
    ["a line added at the end without a final line break", "a\n", "a\nb", [[" 1 a", "+2 b"]]],
    ["a line removed at the start", "x\na\nb\n", "a\nb\n", [["-1 x", " 2 a", " 3 b"]]],
    ["an empty disk version", "", "new\n", [["+1 new"]]],
  ])("%s", (_, disk, mine, expected) => {
    expect(compact(diskDiff(disk, mine))).toEqual(expected);
  });

  it("keeps only a few lines of context around each change, in separate hunks", () => {
    const disk = numbered(100);
    const mine = disk.map((line, i) => (i === 9 || i === 79 ? `${line} edited` : line));
    const hunks = diskDiff(disk.join("\n"), mine.join("\n"));
    expect(hunks.map((h) => [h.diskStart, h.diskCount, h.myStart, h.myCount])).toEqual([
      [10 - CONTEXT_LINES, 2 * CONTEXT_LINES + 1, 10 - CONTEXT_LINES, 2 * CONTEXT_LINES + 1],
      [80 - CONTEXT_LINES, 2 * CONTEXT_LINES + 1, 80 - CONTEXT_LINES, 2 * CONTEXT_LINES + 1],
    ]);
    expect(hunks[0].lines.filter((l) => l.kind === "same")).toHaveLength(2 * CONTEXT_LINES);
  });

  it("numbers the lines of both sides after lines were inserted", () => {
    const disk = numbered(20);
    const mine = [...disk.slice(0, 5), "new a", "new b", ...disk.slice(5, 15), ...disk.slice(16)];
    const lines = diskDiff(disk.join("\n"), mine.join("\n")).flatMap((h) => h.lines);
    expect(lines.filter((l) => l.kind === "mine").map((l) => [l.myLine, l.text])).toEqual([
      [6, "new a"],
      [7, "new b"],
    ]);
    expect(lines.filter((l) => l.kind === "disk").map((l) => [l.diskLine, l.text])).toEqual([[16, "line 16"]]);
    // Line 17 on disk is line 18 of the working copy: two lines in, one out.
    expect(lines.find((l) => l.text === "line 17")).toMatchObject({ diskLine: 17, myLine: 18 });
  });

  it("compares a 1 MiB document line by line and returns only the changed hunks", () => {
    const disk = numbered(24_000, "这一行是一段足够长的正文，用来把文档撑到一兆字节左右").join("\n");
    expect(new TextEncoder().encode(disk).length).toBeGreaterThan(1024 * 1024);
    const mine = disk.replace("正文，用来把文档撑到一兆字节左右 12000", "正文，已改 12000");
    const hunks = diskDiff(disk, mine);
    expect(hunks).toHaveLength(1);
    expect(hunks[0].lines).toHaveLength(2 * CONTEXT_LINES + 2);
    expect(hunks[0].diskStart).toBe(12_000 - CONTEXT_LINES);
  });

  it.each([
    ["every line differs", numbered(3000), numbered(3000, "other")],
    ["the halves swapped", numbered(6000), [...numbered(6000).slice(3000), ...numbered(6000).slice(0, 3000)]],
  ])("gives up when too many lines changed: %s", (_, disk, mine) => {
    expect(MAX_CHANGED_LINES).toBeLessThan(3000);
    expect(diskDiff(disk.join("\n"), mine.join("\n"))).toBeNull();
  });
});

describe("the comparison's summary", () => {
  it.each([
    [null, "两个版本差异过大，无法逐行比较。请另存为后用其他工具比较。"],
    [[], "两个版本的文字相同。"],
    [diskDiff("a\nb\nc\n", "a\nB\nc\nd\n"), "共 1 处不同：磁盘版本独有 1 行，当前修改独有 2 行。"],
  ])("%#", (hunks, text) => {
    expect(diffSummary(hunks)).toBe(text);
  });
});
