// The page's side of the render worker (render-worker.js): one worker,
// started when a render needs it (or ahead of the first document) and let
// go once no render is waiting for it (the lexed document's garbage, some
// 40 MiB per MiB of text, stays in its heap until then); each render's
// messages go to that render alone.
// Where no worker can start, or once one has failed, renders lex on the
// page instead.

// A worker started ahead of need goes again if no render takes it by then.
const SPARE_MS = 5000;

let worker = null;
let spareTimer = 0;
let unusable = typeof Worker !== "function";
let nextId = 0;
const listeners = new Map();

function failAll(reason) {
  unusable = true;
  worker?.terminate();
  worker = null;
  for (const listener of listeners.values()) listener({ error: reason });
  listeners.clear();
}

function started() {
  if (unusable) return null;
  if (!worker) {
    try {
      worker = new Worker(new URL("./render-worker.js", import.meta.url), { type: "module" });
    } catch (error) {
      failAll(String(error?.message ?? error));
      return null;
    }
    worker.addEventListener("message", ({ data }) => listeners.get(data.id)?.(data));
    worker.addEventListener("error", (event) => {
      event.preventDefault?.();
      failAll(event.message || "the render worker failed");
    });
  }
  return worker;
}

// With no render left waiting, the worker and its heap go. A render calls
// this as it finishes: a worker started ahead of a document that renders
// without it goes then.
export function letGoWhenIdle() {
  clearTimeout(spareTimer);
  if (listeners.size > 0 || !worker) return;
  worker.terminate();
  worker = null;
}

// Starts the worker while the page waits for a document that may be long:
// loading its code takes a few hundred ms that the render need not wait.
export function prepareWorker() {
  if (worker || !started()) return;
  spareTimer = setTimeout(letGoWhenIdle, SPARE_MS);
}

// Lexes body in the worker; onMessage gets each batch of records, then the
// end or an error. Returns a handle with cancel(), or null where no worker
// can run.
export function lexInWorker(body, footnotePrefix, onMessage) {
  const running = started();
  if (!running) return null;
  const id = ++nextId;
  listeners.set(id, (message) => {
    if (message.done || message.error) {
      listeners.delete(id);
      letGoWhenIdle();
    }
    onMessage(message);
  });
  running.postMessage({ id, body, footnotePrefix });
  return handleFor(id);
}

// Made apart from lexInWorker: a closure made there would keep onMessage,
// and with it everything the render received, for as long as the handle.
function handleFor(id) {
  return {
    cancel() {
      if (!listeners.delete(id)) return;
      // The worker stops what it was doing for this render.
      worker?.postMessage({ id: ++nextId, stop: true });
      letGoWhenIdle();
    },
  };
}
