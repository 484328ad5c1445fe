import { describe, expect, it, vi } from "vitest";
import { BusyGuard } from "../../../src/app/busy.js";

function setup() {
  document.body.innerHTML = `<div id="app"></div><textarea id="editor"></textarea>
    ${["empty-new", "open", "save-file", "save-as", "conflict-save-as", "new-file"]
      .map((id) => `<button id="${id}"></button>`)
      .join("")}`;
  const controls = [...document.querySelectorAll("button")];
  const notify = vi.fn();
  const guard = new BusyGuard({
    app: document.getElementById("app"),
    controls,
    editor: document.getElementById("editor"),
    notify,
  });
  return { guard, controls, notify, app: document.getElementById("app"), editor: document.getElementById("editor") };
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

describe("busy guard", () => {
  it("lets work wait for the running operation instead of being dropped", async () => {
    const { guard } = setup();
    const first = deferred();
    const order = [];
    await guard.whenIdle();
    const running = guard.run(async () => {
      await first.promise;
      order.push("operation");
    });
    const waited = guard.whenIdle().then(() => guard.run(async () => order.push("after")));
    await Promise.resolve();
    expect(order).toEqual([]);
    first.resolve();
    await running;
    await waited;
    expect(order).toEqual(["operation", "after"]);
    expect(guard.active).toBe(false);
  });

  it("drops a second operation while the first runs and locks the controls meanwhile", async () => {
    const { guard, controls, app, editor } = setup();
    const first = deferred();
    const second = vi.fn();
    const running = guard.run(() => first.promise);
    expect(guard.active).toBe(true);
    expect(app.getAttribute("aria-busy")).toBe("true");
    expect(controls.every((control) => control.disabled)).toBe(true);
    expect(editor.readOnly).toBe(true);

    await guard.run(second);
    expect(second).not.toHaveBeenCalled();

    first.resolve();
    await running;
    expect(guard.active).toBe(false);
    expect(app.hasAttribute("aria-busy")).toBe(false);
    expect(controls.some((control) => control.disabled)).toBe(false);
    expect(editor.readOnly).toBe(false);

    await guard.run(second);
    expect(second).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["an error", () => Promise.reject(new Error("文件已在外部被修改。")), "文件已在外部被修改。"],
    ["a plain value", () => Promise.reject("boom"), "无法读取文件，请稍后重试。"],
    ["a synchronous throw", () => {
      throw new Error("同步失败");
    }, "同步失败"],
  ])("toasts a rejection with %s and always clears", async (_name, operation, message) => {
    const { guard, controls, notify, app, editor } = setup();
    await guard.run(operation);
    expect(notify).toHaveBeenCalledWith(message);
    expect(guard.active).toBe(false);
    expect(app.hasAttribute("aria-busy")).toBe(false);
    expect(controls.some((control) => control.disabled)).toBe(false);
    expect(editor.readOnly).toBe(false);
  });

  it("stays quiet when the operation succeeds", async () => {
    const { guard, notify } = setup();
    await guard.run(async () => null);
    expect(notify).not.toHaveBeenCalled();
  });
});
