// Linked scrolling's arithmetic: where a position lies between the block
// starts both sides know, and the position on the other side for it.
import { describe, expect, it } from "vitest";
import { blockAt, follow } from "../../../src/reading/linked-scroll.js";

// Blocks placed at these positions on the side that moves and on the side
// that follows (null: not laid out).
const sides = (from, to, maxFrom, maxTo) => ({
  count: from.length,
  from: (k) => from[k],
  to: (k) => to[k],
  maxFrom,
  maxTo,
});

describe("following the other side", () => {
  const even = sides([100, 200, 300], [1000, 2000, 3000], 1000, 5000);
  it.each([
    ["the top", 0, 0],
    ["halfway to the first block", 50, 500],
    ["a block's start", 200, 2000],
    ["between two blocks", 250, 2500],
    ["between the last block and the end", 650, 4000],
    ["the end", 1000, 5000],
  ])("%s", (_, y, expected) => {
    expect(follow(y, even).top).toBeCloseTo(expected);
  });

  it("takes a start within a pixel below a whole-pixel position as reached", () => {
    const segment = follow(199, sides([199.6, 400], [2000, 4000], 1000, 5000));
    expect(segment.start).toBe(0);
    expect(segment.share).toBe(0);
    expect(segment.top).toBe(2000);
  });

  it("skips blocks without a place on either side", () => {
    const gaps = sides([100, null, 300, 400], [1000, 2000, null, 4000], 1000, 5000);
    // Between block 0 and block 3: neither 1 nor 2 can be used.
    expect(follow(250, gaps).top).toBeCloseTo(2500);
    expect(follow(250, gaps)).toMatchObject({ start: 0, end: 3 });
  });

  it("lets the ends meet: blocks past either range's end are not used", () => {
    // The last block starts below the furthest scroll position of the side
    // that moves, another past the end of the side that follows.
    const past = sides([100, 900, 1200], [1000, 5200, 5500], 1000, 5000);
    expect(follow(1000, past).top).toBe(5000);
    expect(follow(550, past).top).toBeCloseTo(3000);
  });

  it("keeps still when the side that moved cannot scroll", () => {
    expect(follow(0, sides([0, 0], [0, 0], 0, 500)).top).toBe(0);
  });

  it("stays within the following side's range whatever the places", () => {
    let seed = 11;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    for (let run = 0; run < 200; run++) {
      const from = Array.from({ length: 20 }, (_, k) => k * 50 + random() * 40);
      const to = Array.from({ length: 20 }, (_, k) => k * 300 + random() * 250);
      const { top } = follow(random() * 1000, sides(from, to, 1000, 6000));
      expect(top).toBeGreaterThanOrEqual(0);
      expect(top).toBeLessThanOrEqual(6000);
    }
  });
});

describe("the block that holds an offset", () => {
  const positions = [[0, "a"], [10, "b"], [25, "c"]];
  it.each([
    [0, 0],
    [9, 0],
    [10, 1],
    [24, 1],
    [999, 2],
  ])("offset %i is in block %i", (offset, block) => {
    expect(blockAt(positions, offset)).toBe(block);
  });
  it("finds none before the first block", () => {
    expect(blockAt([[5, "a"]], 2)).toBe(-1);
  });
});
