// The render worker's lifetime on the page: one worker at a time, started
// ahead of the first document or by the first long render, and gone once
// nothing waits for it, so that its heap does not outlive the render.
import v8 from "node:v8";
import vm from "node:vm";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

v8.setFlagsFromString("--expose-gc");
const collectGarbage = vm.runInNewContext("gc");

class FakeWorker {
  static made = [];
  constructor() {
    this.sent = [];
    this.terminated = false;
    this.listeners = new Map();
    FakeWorker.made.push(this);
  }
  addEventListener(type, listener) {
    this.listeners.set(type, listener);
  }
  postMessage(data) {
    this.sent.push(data);
  }
  terminate() {
    this.terminated = true;
  }
  answer(data) {
    this.listeners.get("message")({ data });
  }
}

let lexing;
beforeEach(async () => {
  FakeWorker.made = [];
  vi.useFakeTimers();
  vi.stubGlobal("Worker", FakeWorker);
  vi.resetModules();
  lexing = await import("../../../src/markdown/remote-lexing.js");
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const live = () => FakeWorker.made.filter((w) => !w.terminated);

describe("the render worker's lifetime", () => {
  it("a worker started ahead serves the first long render and goes with its last message", () => {
    lexing.prepareWorker();
    lexing.prepareWorker();
    expect(FakeWorker.made).toHaveLength(1);
    const messages = [];
    lexing.lexInWorker("text", "fn-", (message) => messages.push(message));
    expect(FakeWorker.made).toHaveLength(1);
    const [worker] = FakeWorker.made;
    const { id } = worker.sent[0];
    // The spare time runs out while the render waits: the worker stays.
    vi.advanceTimersByTime(60_000);
    expect(worker.terminated).toBe(false);
    worker.answer({ id, items: [] });
    worker.answer({ id, done: true });
    expect(messages).toHaveLength(2);
    expect(worker.terminated).toBe(true);
  });

  it("a worker started ahead goes when a render finishes without it", () => {
    lexing.prepareWorker();
    lexing.letGoWhenIdle();
    expect(live()).toHaveLength(0);
    // The next long render starts one again.
    lexing.lexInWorker("text", "fn-", () => {});
    expect(live()).toHaveLength(1);
  });

  it("a worker started ahead goes by itself when no render comes", () => {
    lexing.prepareWorker();
    vi.advanceTimersByTime(10_000);
    expect(live()).toHaveLength(0);
  });

  it("a finished render leaves a worker another render still waits for", () => {
    lexing.lexInWorker("text", "fn-", () => {});
    lexing.letGoWhenIdle();
    expect(live()).toHaveLength(1);
  });

  // A finished render keeps its handle; what it was sent (the whole
  // document's HTML, held by the render's callback) must not stay with it.
  it("a render's handle lets its callback go once the render is done", async () => {
    vi.useRealTimers();
    let received = { records: "the whole document's HTML" };
    const gone = new WeakRef(received);
    const handle = lexing.lexInWorker("text", "fn-", ((records) => () => records)(received));
    // eslint-disable-next-line no-useless-assignment -- drops the test's own reference
    received = null;
    const [worker] = FakeWorker.made;
    worker.answer({ id: worker.sent[0].id, done: true });
    // A WeakRef's target is kept until the task that made it ends.
    await new Promise((resolve) => setTimeout(resolve, 0));
    collectGarbage();
    expect(gone.deref()).toBeUndefined();
    expect(typeof handle.cancel).toBe("function");
  });
});
