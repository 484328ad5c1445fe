// Reading positions: the table of at most 30 files kept newest first, saving
// a quarter second after the last scroll, what counts as a usable stored
// entry, and which documents keep one.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  POSITION_LIMIT,
  PositionStore,
  ReadingPositions,
  SAVE_DELAY_MS,
  debounce,
  keptPath,
  withEntry,
} from "../../../src/reading/positions.js";
import { lastAtMost, progressOf } from "../../../src/reading/reading.js";

const entry = (updated, anchor = "md-a") => ({ anchor, offset: 4, ratio: 0.5, updated });
const stored = () => JSON.parse(localStorage.getItem("nolu-positions"));

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe("the position table", () => {
  it("keeps the 30 newest files, newest first, when a 31st is read", () => {
    let clock = 1000;
    const store = new PositionStore({ now: () => clock });
    for (let i = 0; i < POSITION_LIMIT + 1; i++) {
      clock += 1;
      store.put(`/docs/${i}.md`, { anchor: `md-${i}`, offset: i, ratio: 0.1 });
    }
    const paths = Object.keys(stored());
    expect(POSITION_LIMIT).toBe(30);
    expect(paths).toHaveLength(30);
    expect(paths[0]).toBe("/docs/30.md");
    expect(paths).not.toContain("/docs/0.md");
    // Reading an old file again makes it the newest.
    clock += 1;
    store.put("/docs/1.md", { anchor: "", offset: 0, ratio: 0.9 });
    expect(Object.keys(stored())[0]).toBe("/docs/1.md");
    expect(store.get("/docs/1.md")).toEqual({ anchor: "", offset: 0, ratio: 0.9, updated: clock });
  });

  it("orders by time, not by where an entry stood", () => {
    const table = { "/old.md": entry(5), "/new.md": entry(50), "/mid.md": entry(20) };
    expect(Object.keys(withEntry(table, "/x.md", entry(10), 3))).toEqual(["/new.md", "/mid.md", "/x.md"]);
  });

  it.each([
    ["text that does not parse", "{"],
    ["an array", '[{"anchor":"md-a","offset":0,"ratio":0}]'],
    ["a number", "7"],
    ["null", "null"],
  ])("reads %s as an empty table", (_, text) => {
    localStorage.setItem("nolu-positions", text);
    const store = new PositionStore({ now: () => 9 });
    expect(store.get("/a.md")).toBeNull();
    store.put("/a.md", { anchor: "md-a", offset: 3, ratio: 0.2 });
    expect(stored()).toEqual({ "/a.md": { anchor: "md-a", offset: 3, ratio: 0.2, updated: 9 } });
  });

  it.each([
    ["an anchor that is no text", { anchor: 3, offset: 0, ratio: 0 }, null],
    ["an offset that is no number", { anchor: "md-a", offset: "4", ratio: 0 }, null],
    ["a ratio that is not finite", { anchor: "md-a", offset: 0, ratio: null }, null],
    ["a ratio past the end", { anchor: "", offset: 0, ratio: 3, updated: 2 }, { anchor: "", offset: 0, ratio: 1, updated: 2 }],
    ["no time", { anchor: "md-a", offset: -8, ratio: 0.4 }, { anchor: "md-a", offset: -8, ratio: 0.4, updated: 0 }],
  ])("an entry with %s", (_, value, expected) => {
    localStorage.setItem("nolu-positions", JSON.stringify({ "/a.md": value, "/b.md": entry(1) }));
    const store = new PositionStore();
    expect(store.get("/a.md")).toEqual(expected);
    // A bad entry is dropped when the table is written again; the good stay.
    store.put("/c.md", { anchor: "", offset: 0, ratio: 0 });
    expect(Object.keys(stored()).sort()).toEqual(expected ? ["/a.md", "/b.md", "/c.md"] : ["/b.md", "/c.md"]);
  });
});

describe("debounced saving", () => {
  it("runs once, the delay after the last request; flush runs it at once", () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    const saver = debounce(fn, 250);
    saver.request();
    vi.advanceTimersByTime(200);
    saver.request();
    vi.advanceTimersByTime(200);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(50);
    expect(fn).toHaveBeenCalledTimes(1);
    saver.request();
    saver.flush();
    expect(fn).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(1000);
    expect(fn).toHaveBeenCalledTimes(2);
    saver.flush();
    saver.request();
    saver.cancel();
    vi.advanceTimersByTime(1000);
    expect(fn).toHaveBeenCalledTimes(2);
  });

  it("scrolling the reader stores the position a quarter second after the last scroll", () => {
    vi.useFakeTimers();
    document.body.innerHTML = `<main id="reader"><article id="article"><h2 id="md-b">b</h2></article></main>`;
    const reader = document.getElementById("reader");
    Object.defineProperty(reader, "scrollHeight", { value: 1140 });
    Object.defineProperty(reader, "clientHeight", { value: 380 });
    let path = "/notes.md";
    const positions = new ReadingPositions({
      reader,
      article: document.getElementById("article"),
      path: () => path,
      headingAt: (y) => (y >= 400 ? { id: "md-b", top: 400 } : null),
      store: new PositionStore({ now: () => 77 }),
    });
    reader.scrollTop = 380;
    reader.dispatchEvent(new Event("scroll"));
    vi.advanceTimersByTime(SAVE_DELAY_MS - 1);
    reader.dispatchEvent(new Event("scroll"));
    vi.advanceTimersByTime(SAVE_DELAY_MS - 1);
    expect(localStorage.getItem("nolu-positions")).toBeNull();
    vi.advanceTimersByTime(1);
    expect(stored()).toEqual({ "/notes.md": { anchor: "md-b", offset: 20, ratio: 0.5, updated: 77 } });
    // A document whose position is not kept stores nothing.
    localStorage.clear();
    path = null;
    reader.dispatchEvent(new Event("scroll"));
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    positions.leaving();
    expect(localStorage.getItem("nolu-positions")).toBeNull();
  });
});

describe("which documents keep a position", () => {
  const doc = { path: "/home/me/a.md" };
  it.each([
    ["a file the app opened", { document: doc, kind: "native", editing: false }, true, "/home/me/a.md"],
    ["while editing", { document: doc, kind: "native", editing: true }, true, null],
    ["with positions turned off", { document: doc, kind: "native", editing: false }, false, null],
    ["a file of browser preview mode", { document: doc, kind: "browser", editing: false }, true, null],
    ["a new document", { document: { path: "" }, kind: "native", editing: false }, true, null],
    ["no document", { document: null, kind: "sample", editing: false }, true, null],
  ])("%s", (_, state, wanted, expected) => {
    expect(keptPath(state, wanted)).toBe(expected);
  });
});

describe("tracking arithmetic", () => {
  // null: a heading that is not laid out.
  it.each([
    [[], 10, -1],
    [[0, 100, 200], -1, -1],
    [[0, 100, 200], 0, 0],
    [[0, 100, 200], 150, 1],
    [[0, 100, 100, 200], 100, 2],
    [[0, 100, 200], 5000, 2],
    [[null, null, 100], 50, -1],
    [[0, null, null, 300], 200, 0],
    [[0, null, null, 300, null], 5000, 3],
    [[null, 10, null, 20, null, null, 30, null], 25, 3],
    [[null, null, null], 5, -1],
  ])("in %j the last top at most %d is at %d", (tops, limit, expected) => {
    expect(lastAtMost(tops.length, (k) => tops[k], limit)).toBe(expected);
  });

  it("asks for a few dozen of a hundred thousand headings", () => {
    const asked = new Set();
    const top = (k) => (asked.add(k), k % 10 === 3 ? null : k * 20);
    expect(lastAtMost(100_000, top, 1_234_567)).toBe(61_728);
    expect(asked.size).toBeLessThan(60);
  });

  it.each([
    [0, 0, 100],
    [0, 3, 100],
    [0, 1000, 0],
    [500, 1000, 50],
    [1004, 1000, 100],
    [-20, 1000, 0],
  ])("scrollTop %d of %d reads as %d %%", (top, max, expected) => {
    expect(progressOf(top, max)).toBe(expected);
  });
});
