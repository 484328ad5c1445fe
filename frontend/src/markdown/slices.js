// Long work on the page's one thread is cut into slices: each runs until
// its deadline, then the page gets to paint and answer input before the next.

// Longer slices finish a render sooner; shorter ones keep scrolling and
// typing smooth. Past about 50 ms a user feels the page stall.
export const SLICE_MS = 40;

const channel = typeof MessageChannel === "function" ? new MessageChannel() : null;
const waiting = [];
if (channel) {
  channel.port1.onmessage = () => waiting.shift()?.();
  // Under Node (the unit tests) an open port would keep the process alive.
  /** @type {any} */ (channel.port1).unref?.();
  /** @type {any} */ (channel.port2).unref?.();
}

// A new task of the event loop; unlike a zero timeout it is not stretched
// to 4 ms when tasks follow one another.
export function nextTask() {
  if (!channel) return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    waiting.push(resolve);
    channel.port2.postMessage(null);
  });
}

// Message tasks can go before timers for as long as they keep coming: a
// long run of slices lets the page's own timers run every so often.
const TIMERS_EVERY_MS = 100;
let timersRan = 0;
export function nextTaskFair() {
  const at = performance.now();
  if (at - timersRan < TIMERS_EVERY_MS) return nextTask();
  timersRan = at;
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// After the next frame has been drawn, or a moment later where no frame
// comes (a hidden window draws none).
export function afterPaint() {
  if (typeof requestAnimationFrame !== "function") return nextTask();
  return new Promise((resolve) => {
    let settled = false;
    const go = () => {
      if (settled) return;
      settled = true;
      nextTask().then(resolve);
    };
    requestAnimationFrame(go);
    setTimeout(go, 100);
  });
}

export const now = () => performance.now();
