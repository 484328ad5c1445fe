// The renderer, the outline and tracking on a bare page, for the tracking
// benchmark: a document is rendered, the outline built from its headings,
// and track() timed one run at a time.
import { render } from "../../src/markdown/render.js";
import { Outline } from "../../src/reading/outline.js";
import { Reading } from "../../src/reading/reading.js";

const $ = (id) => document.getElementById(id);
const reader = $("reader");
const article = $("markdown");
const stub = () => document.createElement("div");
const app = stub();
const panel = stub();

const shown = { headings: [] };
const outline = new Outline(
  {
    app,
    panel,
    count: stub(),
    closeButton: stub(),
    filter: document.createElement("input"),
    items: $("outline-items"),
    noResults: stub(),
  },
  { context: () => ({ hasDocument: true, editing: false, focusMode: false }), onApply: () => {}, goTo: () => {} },
);
const reading = new Reading({
  reader,
  article,
  backTop: $("back-top"),
  hasDocument: () => true,
  headings: () => shown.headings,
  marked: () => outline.marked,
  mark: (id) => outline.mark(id),
  onProgress: () => {},
});

// Resolves once highlighting has not changed the article for a second: its
// late passes lay the article out again, which is not tracking's cost.
function settled(quiet = 1000) {
  return new Promise((resolve) => {
    let timer = setTimeout(done, quiet);
    const again = () => {
      clearTimeout(timer);
      timer = setTimeout(done, quiet);
    };
    function done() {
      article.removeEventListener("highlighted", again);
      resolve();
    }
    article.addEventListener("highlighted", again);
  });
}

async function show(text) {
  const handle = render(text, article, "", { scroller: reader });
  const result = await handle.done;
  shown.headings = result.headings;
  outline.rebuild(result.headings);
  reading.rendered();
  await settled();
  return result.headings.length;
}

// Times `runs` tracking runs at evenly spread places of the document; with
// cold, the heading tops are measured again before each run, as after a
// resize or a late picture.
function timeRuns(runs, cold) {
  const times = [];
  const max = reader.scrollHeight - reader.clientHeight;
  for (let i = 0; i < runs; i++) {
    reader.scrollTop = Math.round((max * i) / Math.max(1, runs - 1));
    // Layout is brought up to date first, so the run pays only for itself.
    article.getBoundingClientRect();
    if (cold) reading.invalidate();
    const start = performance.now();
    reading.track();
    times.push(performance.now() - start);
  }
  return times;
}

// Scrolls through the whole document a step per frame, as a reader
// dragging the scroll bar would, and reports the longest task the engine
// saw and the longest gap between frames.
// Without tracking, the same scrolling shows what painting alone costs.
function scrollThrough(steps, tracking = true) {
  const track = reading.track;
  if (!tracking) reading.track = () => {};
  return new Promise((resolve) => {
    let longestTask = 0;
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longestTask = Math.max(longestTask, entry.duration);
    });
    observer.observe({ type: "longtask" });
    const max = reader.scrollHeight - reader.clientHeight;
    let step = 0;
    let last = performance.now();
    let longestFrame = 0;
    const frame = (now) => {
      longestFrame = Math.max(longestFrame, now - last);
      last = now;
      if (step > steps) {
        for (const entry of observer.takeRecords()) longestTask = Math.max(longestTask, entry.duration);
        observer.disconnect();
        reading.track = track;
        resolve({ longestTask, longestFrame, marked: outline.marked });
        return;
      }
      reader.scrollTop = Math.round((max * step) / steps);
      step += 1;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame((now) => {
      last = now;
      requestAnimationFrame(frame);
    });
  });
}

window.tracking = { show, timeRuns, scrollThrough, headingCount: () => shown.headings.length };
window.trackingReady = true;
