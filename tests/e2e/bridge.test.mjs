// The script bridge in the real app: what reaches the page before it listens,
// text the page holds that is not valid Unicode, and calls from anywhere but
// the page itself.
import assert from "node:assert/strict";
import { access, readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Desktop, Session, binary, waitFor } from "./harness.mjs";

const call = (session, name, args) => session.bridgeCall(name, args);

describe("the bridge in the real app", { timeout: 180_000 }, () => {
  let desktop, driver, session, missing, plain;

  before(async () => {
    await access(binary);
    desktop = await Desktop.start({ firstStart: true });
    driver = await desktop.startDriver();
    // A file handed over at start-up that cannot be opened: its failure is a
    // notice raised before the page has loaded.
    missing = path.join(desktop.docs, "not-there.md");
    plain = await desktop.writeDocument("plain.md", "plain\n");
    session = await Session.create(driver.url, [missing, plain]);
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  it("delivers a notice raised during start-up once the page listens", async () => {
    const toast = await waitFor(
      async () =>
        // Nothing yet (no toast element, or an empty one) is no answer:
        // WebDriver hands an undefined back as null, which would count.
        session.execute(`const t = document.getElementById("toast"); return (t && !t.hidden && t.textContent) || false;`),
      { what: "the start-up notice as a toast" },
    );
    assert.match(toast, /not-there\.md|不存在|无法/);
  });

  it("answers a save of text with a lone surrogate with the encoding error, writing nothing", async () => {
    const opened = await waitFor(async () => {
      const current = await call(session, "Reader.Current");
      return current.value?.name === "plain.md" && current;
    }, { what: "the second file handed over to open" });
    // The escape is written into the page's script, so the text there holds a
    // lone surrogate whatever WebDriver's transport does with one.
    const answers = await session.executeAsync(
      `const [revision, done] = arguments;
      __noluBridge.call("Reader.Save", ["before \\ud800 after", revision, false])
        .then((value) => done([{ value }]), (e) => done([{ error: e.message }]));`,
      [opened.value.revision],
    );
    assert.deepEqual(answers, [{ error: "内容不是有效的 UTF-8 编码，无法保存" }]);
    assert.equal(await readFile(plain, "utf8"), "plain\n");
    // The bridge itself still answers.
    assert.equal((await call(session, "Reader.Current")).value?.name, "plain.md");
  });

  it("accepts calls only from the page's own bridge, not from a frame or without its key", async () => {
    const answers = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const settle = (handler) => handler
        ? handler.postMessage({ name: "Reader.Current", args: "[]", key: "0".repeat(32) })
            .then((value) => ({ value }), (e) => ({ error: String(e?.message ?? e) }))
        : Promise.resolve({ unreachable: true });
      const frame = document.createElement("iframe");
      document.body.append(frame);
      Promise.all([
        settle(globalThis.webkit.messageHandlers.nolu),
        settle(frame.contentWindow.webkit?.messageHandlers?.nolu),
      ]).then((answers) => { frame.remove(); done(answers); });`);
    assert.deepEqual(answers[0], { error: "桌面桥接只接受应用页面本身的调用" });
    assert.ok(answers[1].unreachable || answers[1].error === "桌面桥接只接受应用页面本身的调用", JSON.stringify(answers[1]));
  });

  it("shows the update settings as this build reports them, and offers printing and revealing", async () => {
    const status = (await call(session, "Reader.UpdateStatus")).value;
    assert.equal(status.configured, false);
    assert.equal(status.enabled, false);
    const shown = await waitFor(async () => {
      const seen = await session.execute(`
        const $ = (id) => document.getElementById(id);
        return {
          version: $("app-version").textContent,
          updates: $("update-help").textContent,
          automatic: $("automatic-updates").disabled,
          check: $("check-updates").disabled,
          reveal: $("reveal-file").disabled,
          print: $("print-document").disabled,
        };`);
      return seen.updates === "正在读取更新配置…" ? undefined : seen;
    }, { what: "the update settings" });
    assert.deepEqual(shown, {
      version: status.version,
      updates: "此构建尚未配置更新服务。",
      automatic: true,
      check: true,
      reveal: false,
      print: false,
    });
  });

  it("opens the update window for a check; this installation cannot update itself, and Escape answers it", async (t) => {
    assert.deepEqual(await call(session, "Reader.CheckForUpdates"), { value: null });
    const update = await waitFor(async () => (await desktop.appWindows()).find((w) => w.title === "软件更新"), {
      what: "the update window",
    });
    t.diagnostic(`screenshot: ${await desktop.screenshot("update-window.png")}`);
    await desktop.run("xdotool", ["windowfocus", "--sync", update.id]);
    await desktop.run("xdotool", ["key", "Escape"]);
    await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === update.id), {
      what: "the update window to close",
    });
  });

  // This desktop has no tray host, so the switch says why it is off; the
  // tray's own tests show it on once a host is there.
  it("turns background mode on at the first start, and the settings switch says this desktop has no tray", async () => {
    const stored = await readFile(path.join(desktop.config, "Nolu", "preferences.json"), "utf8");
    assert.equal(stored, '{"background":true}');
    assert.equal((await call(session, "Reader.BackgroundMode")).value, true);
    const shown = await waitFor(async () => {
      const now = await session.execute(`
        const input = document.getElementById("background-mode");
        return { on: input.checked, disabled: input.disabled, help: document.getElementById("background-help").textContent };`);
      return now.help === "此桌面没有托盘区域，关闭窗口将退出" && now;
    }, { what: "the background switch's reason" });
    assert.deepEqual(shown, { on: false, disabled: true, help: "此桌面没有托盘区域，关闭窗口将退出" });
  });

  // The display has no window manager, so the controls cannot change the
  // window here; the dispatch itself is covered by the backend's tests.
  it("answers the window controls from the table", async () => {
    assert.equal(typeof (await call(session, "Window.IsMaximized")).value, "boolean");
    assert.deepEqual(await call(session, "Window.ToggleFullScreen"), { value: null });
    assert.deepEqual(await call(session, "Window.ToggleFullScreen"), { value: null });
  });
});
