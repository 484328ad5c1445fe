// The anchor map's arithmetic: the monotone pairs kept from measured block
// starts, the position on the other side found by interpolation, and the
// pieces the editor's text is measured in.
import { describe, expect, it } from "vitest";
import { MAX_PIECE, MIN_PIECE, interpolate, lineTop, monotonePairs, pieceEnd } from "../../../src/reading/anchor-map.js";

const rising = (pairs) => pairs.every((p, k) => k === 0 || (p[0] > pairs[k - 1][0] && p[1] > pairs[k - 1][1]));

describe("monotone pairs", () => {
  it.each([
    ["no blocks", [], 100, 200, [[0, 0], [100, 200]]],
    ["blocks in order", [[10, 30], [50, 90]], 100, 200, [[0, 0], [10, 30], [50, 90], [100, 200]]],
    ["a block at the very top", [[0, 0], [20, 40]], 100, 200, [[0, 0], [20, 40], [100, 200]]],
    ["one side going back", [[10, 30], [20, 25], [15, 60], [12, 80], [40, 90]], 100, 200, [[0, 0], [10, 30], [15, 60], [40, 90], [100, 200]]],
    ["one side standing still", [[10, 30], [10, 50], [30, 30], [40, 70]], 100, 200, [[0, 0], [10, 30], [40, 70], [100, 200]]],
    ["blocks past the end of a range", [[50, 90], [120, 150], [90, 250]], 100, 200, [[0, 0], [50, 90], [100, 200]]],
    ["blocks before the start", [[-5, 10], [10, -3], [10, 20]], 100, 200, [[0, 0], [10, 20], [100, 200]]],
    ["nothing to scroll", [[10, 20]], 0, 0, [[0, 0], [0, 0]]],
    ["only the reader scrolls", [[0, 20], [0, 40]], 0, 200, [[0, 0], [0, 200]]],
  ])("%s", (_, points, maxEditor, maxReader, expected) => {
    const pairs = monotonePairs(points, maxEditor, maxReader);
    expect(pairs).toEqual(expected);
  });

  it("rises strictly on both sides whatever the measurements", () => {
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    for (let run = 0; run < 50; run++) {
      const points = Array.from({ length: 200 }, () => [random() * 1200 - 100, random() * 2400 - 200]);
      const pairs = monotonePairs(points, 1000, 2000);
      expect(rising(pairs.slice(0, -1))).toBe(true);
      expect(pairs[0]).toEqual([0, 0]);
      expect(pairs.at(-1)).toEqual([1000, 2000]);
      for (const [e, r] of pairs.slice(1, -1)) {
        expect(e).toBeLessThan(1000);
        expect(r).toBeLessThan(2000);
      }
    }
  });
});

describe("interpolation", () => {
  const PAIRS = [[0, 0], [100, 400], [150, 500], [300, 1100]];

  it.each([
    // x, side, expected
    [0, 0, 0],
    [50, 0, 200],
    [100, 0, 400],
    [125, 0, 450],
    [200, 0, 700],
    [300, 0, 1100],
    // Outside the range the ends hold.
    [-20, 0, 0],
    [400, 0, 1100],
    // Read the other way round: reader positions to editor positions.
    [200, 1, 50],
    [450, 1, 125],
    [800, 1, 225],
    [1100, 1, 300],
    [5000, 1, 300],
  ])("%s on side %s maps to %s", (x, side, expected) => {
    expect(interpolate(x, PAIRS, side)).toBeCloseTo(expected, 9);
  });

  it("gives 0 without two pairs", () => {
    expect(interpolate(50, [])).toBe(0);
    expect(interpolate(50, [[10, 20]])).toBe(0);
  });

  it("does not divide by a zero-length step", () => {
    expect(interpolate(0, [[0, 0], [0, 0]])).toBe(0);
    expect(interpolate(0, [[0, 0], [0, 300]], 0)).toBe(0);
    expect(interpolate(300, [[0, 0], [0, 300]], 1)).toBe(0);
  });

  it("agrees with a linear scan on a long map", () => {
    const pairs = monotonePairs(
      Array.from({ length: 5000 }, (_, k) => [k * 3 + (k % 7), k * 5 + (k % 11) * 2]),
      20000,
      30000,
    );
    const scan = (x) => {
      let k = 0;
      while (k + 2 < pairs.length && pairs[k + 1][0] <= x) k++;
      const [a, b] = [pairs[k], pairs[k + 1]];
      const t = Math.min(1, Math.max(0, (x - a[0]) / Math.max(1, b[0] - a[0])));
      return a[1] + t * (b[1] - a[1]);
    };
    for (let x = -10; x < 20100; x += 37.5) expect(interpolate(x, pairs)).toBeCloseTo(scan(x), 9);
  });
});

describe("pieces of the text", () => {
  const pieces = (text) => {
    const list = [];
    for (let start = 0; start < text.length; ) {
      const end = pieceEnd(text, start);
      list.push(text.slice(start, end));
      start = end;
    }
    return list;
  };
  let seed = 11;
  const random = (n) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
  const paragraph = () => Array.from({ length: 5 + random(60) }, () => ["quiet", "阅读", "margin", "留白", "`code`"][random(5)]).join(" ");
  const TEXT = Array.from({ length: 600 }, (_, k) => (k % 9 ? paragraph() : `## Section ${k}`)).join("\n\n");

  it("cover the text, end at line starts and keep to their size", () => {
    const list = pieces(TEXT);
    expect(list.join("")).toBe(TEXT);
    for (const piece of list.slice(0, -1)) {
      expect(piece.endsWith("\n")).toBe(true);
      expect(piece.length).toBeGreaterThan(MIN_PIECE);
      // One line past the largest size at most, and lines here are short.
      expect(piece.length).toBeLessThan(MAX_PIECE + 500);
    }
  });

  it("are found again after an edit, past the pieces around it", () => {
    const before = pieces(TEXT);
    const at = TEXT.indexOf("## Section 90");
    const after = pieces(`${TEXT.slice(0, at)}an inserted line\n\n${TEXT.slice(at)}`);
    const known = new Set(before);
    const changed = after.filter((piece) => !known.has(piece));
    expect(before.length).toBeGreaterThan(20);
    expect(changed.length).toBeGreaterThan(0);
    expect(changed.length).toBeLessThanOrEqual(5);
    // Past the edit the pieces fall on the same lines again.
    expect(after.slice(-10)).toEqual(before.slice(-10));
  });

  it("leave one piece for a text without blank lines or line breaks", () => {
    const line = "x".repeat(3 * MAX_PIECE);
    expect(pieces(line)).toEqual([line]);
    const lines = Array.from({ length: 2000 }, (_, k) => `line ${k}`).join("\n");
    expect(pieces(lines).join("")).toBe(lines);
    expect(pieces(lines).length).toBeGreaterThan(1);
  });
});

describe("the top of a measured line", () => {
  // Lines starting at 0, 10, 11 and 40; the second wraps to two rows.
  const PIECE = { starts: [0, 10, 11, 40], tops: [0, 20, 60, 80] };
  it.each([
    [0, 0],
    [9, 0],
    [10, 20],
    [11, 60],
    [39, 60],
    [40, 80],
    [500, 80],
  ])("offset %s lies in the line at %s px", (offset, top) => {
    expect(lineTop(PIECE, offset)).toBe(top);
  });

  it("answers for a piece of one line", () => {
    expect(lineTop({ starts: [0], tops: [0] }, 25)).toBe(0);
  });
});
