import { describe, expect, it, vi } from "vitest";
import { HISTORY_LIMIT, PlaceHistory, ReadingHistory } from "../../../src/reading/history.js";

const place = (path, anchor = "") => ({ path, position: { anchor, offset: 0, ratio: 0 } });

// A reader moving between places: `at` is the place shown; show() moves
// there unless the path is refused (the user kept unsaved edits).
function reader({ refuse = new Set() } = {}) {
  let at = place("/a.md");
  const history = new ReadingHistory({
    here: () => at,
    show: vi.fn(async (p) => {
      if (refuse.has(p.path)) return false;
      at = p;
      return true;
    }),
  });
  const follow = (to) => {
    history.followed(at);
    at = to;
  };
  return { history, follow, at: () => at };
}

describe("back and forward", () => {
  it("goes back and forth over the places followed, with where the reader was", async () => {
    const { history, follow, at } = reader();
    follow(place("/a.md", "md-part"));
    follow(place("/b.md"));
    await history.go("back");
    expect(at()).toEqual(place("/a.md", "md-part"));
    await history.go("back");
    expect(at()).toEqual(place("/a.md"));
    await history.go("back");
    expect(at()).toEqual(place("/a.md"));
    await history.go("forward");
    await history.go("forward");
    expect(at()).toEqual(place("/b.md"));
    await history.go("forward");
    expect(at()).toEqual(place("/b.md"));
  });

  it("forgets what lay ahead once another link is followed", async () => {
    const { history, follow, at } = reader();
    follow(place("/b.md"));
    await history.go("back");
    follow(place("/c.md"));
    await history.go("forward");
    expect(at()).toEqual(place("/c.md"));
    await history.go("back");
    expect(at()).toEqual(place("/a.md"));
  });

  it("stays where it was when the place is not shown, and can try again", async () => {
    const refuse = new Set(["/a.md"]);
    const { history, follow, at } = reader({ refuse });
    follow(place("/b.md"));
    await history.go("back");
    expect(at()).toEqual(place("/b.md"));
    refuse.clear();
    await history.go("back");
    expect(at()).toEqual(place("/a.md"));
    await history.go("forward");
    expect(at()).toEqual(place("/b.md"));
  });

  it("a failing move is taken back as a refused one", async () => {
    const show = vi.fn().mockRejectedValueOnce(new Error("文件不存在")).mockResolvedValue(true);
    const history = new ReadingHistory({ here: () => place("/b.md"), show });
    history.followed(place("/a.md"));
    await expect(history.go("back")).rejects.toThrow("文件不存在");
    expect(history.places.back).toEqual([place("/a.md")]);
    expect(history.places.forward).toEqual([]);
  });

  it("makes one move at a time", async () => {
    let finish = () => {};
    const show = vi.fn(() => new Promise((resolve) => (finish = () => resolve(true))));
    const history = new ReadingHistory({ here: () => place("/c.md"), show });
    history.followed(place("/a.md"));
    history.followed(place("/b.md"));
    const first = history.go("back");
    await history.go("back");
    finish();
    await first;
    expect(show.mock.calls).toEqual([[place("/b.md")]]);
  });

  it("keeps the newest places up to the limit", () => {
    const places = new PlaceHistory();
    for (let i = 0; i < HISTORY_LIMIT + 5; ++i) places.follow(place(`/${i}.md`));
    expect(places.back).toHaveLength(HISTORY_LIMIT);
    expect(places.back[0]).toEqual(place("/5.md"));
    expect(places.back.at(-1)).toEqual(place(`/${HISTORY_LIMIT + 4}.md`));
  });

  it("without a place to come back to, going back leaves nothing ahead", async () => {
    let at = null;
    const history = new ReadingHistory({ here: () => at, show: async (p) => ((at = p), true) });
    history.followed(place("/a.md"));
    await history.go("back");
    expect(at).toEqual(place("/a.md"));
    expect(history.places.forward).toEqual([]);
  });
});
