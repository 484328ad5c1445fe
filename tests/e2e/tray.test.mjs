// Background mode and the tray in the real app. The tests play the desktop's
// panel themselves: tray_host.c owns the status notifier watcher on the
// private session bus, sees the app's item register and clicks its menu the
// way a panel does. close_window.c closes a window as a window manager does
// when its close button is clicked.
import assert from "node:assert/strict";
import { access, readFile, readdir } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { caretToEnd, editorFocused, editorValue } from "./editor.mjs";
import {
  Desktop,
  Session,
  answerQuestion,
  binary,
  buildHelper,
  request,
  sleep,
  titleFor,
  typeInto,
  unsavedQuestion,
  waitFor,
  windowTitled as harnessWindowTitled,
} from "./harness.mjs";

const untitled = "静笺 · Nolu";

// The tray host as a child process answering one JSON line per command.
class TrayHost {
  static async start(desktop) {
    const program = await buildHelper(desktop, "tray_host", ["gio-2.0"]);
    const host = new TrayHost(desktop.spawnTool(program, [], { stdio: ["pipe", "pipe", "inherit"] }));
    const ready = await host.#next();
    assert.deepEqual(ready, { ready: true }, "the host owns the watcher's name");
    return host;
  }

  constructor(child) {
    this.child = child;
    this.lines = [];
    this.waiting = [];
    let text = "";
    child.stdout.setEncoding("utf8").on("data", (chunk) => {
      text += chunk;
      for (let end; (end = text.indexOf("\n")) >= 0; text = text.slice(end + 1)) {
        const line = JSON.parse(text.slice(0, end));
        if (this.waiting.length) this.waiting.shift()(line);
        else this.lines.push(line);
      }
    });
  }

  #next() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("the tray host did not answer")), 15_000);
      this.waiting.push((line) => {
        clearTimeout(timer);
        resolve(line);
      });
    });
  }

  // Commands go one at a time, so each answer belongs to its command.
  ask(command) {
    const answer = (this.queue ?? Promise.resolve()).then(() => {
      this.child.stdin.write(`${command}\n`);
      return this.#next();
    });
    this.queue = answer.catch(() => {});
    return answer;
  }

  // Waits for the app's item to register; returns it.
  item() {
    return waitFor(async () => (await this.ask("items")).items[0], { what: "the tray item to register" });
  }

  async menu() {
    const answer = await this.ask("menu");
    assert.ok(answer.menu, `the menu: ${JSON.stringify(answer)}`);
    return answer.menu;
  }

  async click(label) {
    const answer = await this.ask(`click ${label}`);
    assert.equal(typeof answer.clicked, "number", `clicking “${label}”: ${JSON.stringify(answer)}`);
  }
}

const windowTitled = (desktop, title) => harnessWindowTitled(desktop, title, { timeout: 30_000 });

const noWindows = (desktop) =>
  waitFor(async () => (await desktop.appWindows()).length === 0, { what: "the app's windows to go" });

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

const exitedWith = async (child) =>
  Promise.race([child.exited, sleep(15_000).then(() => "still running")]);

// The recovery drafts on disk, by file name.
async function drafts(desktop) {
  try {
    return (await readdir(recoveryDir(desktop))).filter((name) => name.endsWith(".json"));
  } catch {
    return [];
  }
}

const recoveryDir = (desktop) => path.join(desktop.config, "Nolu", "recovery");

// Waits until the one draft on disk holds text.
const draftWritten = (desktop, text) =>
  waitFor(
    async () => {
      const names = await drafts(desktop);
      if (names.length !== 1) return false;
      return JSON.parse(await readFile(path.join(recoveryDir(desktop), names[0]), "utf8")).markdown.includes(text);
    },
    { timeout: 15_000, what: `a draft holding “${text}”` },
  );

// A desktop of its own for each case, with the tray host running on its bus
// before the app starts, as a panel does at log-in.
function withDesktop(options, body) {
  return () => {
    const setting = {};
    before(async () => {
      await access(binary);
      setting.desktop = await Desktop.start(options);
      setting.host = await TrayHost.start(setting.desktop);
      setting.closeWindow = await buildHelper(setting.desktop, "close_window", ["x11"]);
    });
    after(async () => {
      await setting.session?.delete();
      await setting.desktop?.stop();
    });
    body(setting);
  };
}

// Closes a window as its close button does.
const closeWindow = (setting, window) => setting.desktop.run(setting.closeWindow, [window.id]);

describe(
  "the first start",
  { timeout: 60_000 },
  withDesktop({ firstStart: true }, (setting) => {
    it("turns background mode on and shows a tray item with its menu", async () => {
      const { desktop, host } = setting;
      const app = desktop.launch([]);
      await windowTitled(desktop, untitled);
      const preferences = path.join(desktop.config, "Nolu", "preferences.json");
      assert.equal(await waitFor(async () => readFile(preferences, "utf8"), { what: "preferences" }), '{"background":true}');

      const item = await host.item();
      // The item lives on the app's own connection to the bus.
      const owner = await desktop.run("gdbus", [
        "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
        "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", item.bus,
      ]);
      assert.equal(owner.trim(), `(uint32 ${app.pid},)`);
      const { props } = await host.ask("props");
      assert.ok(props, "the item answers for its properties");
      assert.equal(props.Status, "Active");
      assert.equal(props.Title, "静笺 Nolu");
      // The icon is named from a theme folder of the app's own.
      const icon = await readFile(path.join(props.IconThemePath, `${props.IconName}.png`));
      assert.deepEqual([...icon.subarray(1, 4)], [...Buffer.from("PNG")]);
      assert.deepEqual([icon.readUInt32BE(16), icon.readUInt32BE(20)], [32, 32]);

      const menu = await host.menu();
      assert.deepEqual(
        menu.map(({ label, type, enabled, visible }) => ({ label, type, enabled, visible })),
        [
          { label: "打开 Nolu", type: "standard", enabled: true, visible: true },
          { label: "打开 Markdown\u2026", type: "standard", enabled: true, visible: true },
          { label: "", type: "separator", enabled: true, visible: true },
          { label: "退出 Nolu", type: "standard", enabled: true, visible: true },
        ],
      );
      assert.equal(app.exitCode, null, app.output);
    });

    it("brings the hidden window back with the open dialog from “打开 Markdown…”", async () => {
      const { desktop, host } = setting;
      await closeWindow(setting, await windowTitled(desktop, untitled));
      await noWindows(desktop);
      await host.click("打开 Markdown\u2026");
      const dialog = await windowTitled(desktop, "打开 Markdown");
      await windowTitled(desktop, untitled);
      await desktop.run("xdotool", ["windowfocus", "--sync", dialog.id]);
      await desktop.run("xdotool", ["key", "Escape"]);
      await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === dialog.id), {
        what: "the open dialog to close",
      });
    });
  }),
);

describe(
  "closing the window in background mode",
  { timeout: 90_000 },
  withDesktop({ firstStart: true }, (setting) => {
    it("hides it with the edits, and “打开 Nolu” brings it back as it was", async () => {
      const { desktop, host } = setting;
      const driver = await desktop.startDriver();
      const doc = await desktop.writeDocument("notes.md", "# Notes\n\nfirst line\n");
      // The page is driven through WebDriver; the app then runs with
      // --automation, which changes nothing about background mode.
      const session = (setting.session = await Session.create(driver.url, [doc]));
      const window = await windowTitled(desktop, titleFor("notes.md"));
      await host.item();

      // The window's title can come before the page has its controls.
      const [toggle] = await waitFor(async () => {
        const found = await session.findAll("#edit-toggle");
        return found.length ? found : false;
      }, { what: "the edit button" });
      await session.click(toggle);
      await editorFocused(session);
      const [editor] = await session.findAll("#editor");
      await caretToEnd(session);
      await request("POST", `${session.base}/element/${Object.values(editor)[0]}/value`, { text: "typed before closing" });
      const edited = await editorValue(session);
      assert.equal(edited, "# Notes\n\nfirst line\ntyped before closing");
      await windowTitled(desktop, `• ${titleFor("notes.md")}`);
      await draftWritten(desktop, "typed before closing");

      const pid = Number((await desktop.run("xdotool", ["getwindowpid", window.id])).trim());
      await closeWindow(setting, window);
      await noWindows(desktop);
      // Nothing was asked, and the process and its draft stay.
      assert.ok(alive(pid), "the app keeps running");
      assert.equal((await drafts(desktop)).length, 1);

      await host.click("打开 Nolu");
      const back = await windowTitled(desktop, `• ${titleFor("notes.md")}`);
      assert.equal(back.id, window.id, "the same window returns");
      assert.equal(await editorValue(session), edited);
    });

    it("turning the mode off while hidden shows the window and takes the tray item away", async (t) => {
      const { desktop, host, session } = setting;
      const preferences = path.join(desktop.config, "Nolu", "preferences.json");
      await closeWindow(setting, await windowTitled(desktop, `• ${titleFor("notes.md")}`));
      await noWindows(desktop);

      assert.deepEqual(await session.bridgeCall("Reader.SetBackgroundMode", [false]), { value: null });
      await windowTitled(desktop, `• ${titleFor("notes.md")}`);
      assert.equal(await readFile(preferences, "utf8"), '{"background":false}');
      // A panel shows an item only while it is active and on the bus.
      const gone = await waitFor(
        async () => {
          const answer = await host.ask("props");
          return (answer.error !== undefined || answer.props.Status !== "Active") && answer;
        },
        { what: "the tray item to go" },
      );
      t.diagnostic(`after turning the mode off the host sees ${JSON.stringify(gone)}`);

      assert.deepEqual(await session.bridgeCall("Reader.SetBackgroundMode", [true]), { value: null });
      assert.equal(await readFile(preferences, "utf8"), '{"background":true}');
      await waitFor(async () => (await host.ask("props")).props?.Status === "Active", { what: "the tray item to return" });
    });
  }),
);

describe(
  "“退出 Nolu” with unsaved edits and the window hidden",
  { timeout: 90_000 },
  withDesktop({ firstStart: true }, (setting) => {
    let app, window;

    it("shows the window with the question; declining keeps the app and its draft", async () => {
      const { desktop, host } = setting;
      const doc = await desktop.writeDocument("draft.md", "# Draft\n");
      app = desktop.launch([doc]);
      window = await typeInto(desktop, await windowTitled(desktop, titleFor("draft.md")), "draft.md", "more words");
      await draftWritten(desktop, "more words");
      await host.item();
      await closeWindow(setting, window);
      await noWindows(desktop);

      await host.click("退出 Nolu");
      await windowTitled(desktop, unsavedQuestion);
      // The question comes over the window, which is shown again.
      await windowTitled(desktop, window.title);
      await answerQuestion(desktop, ["Escape"]);
      await windowTitled(desktop, window.title);
      assert.equal(app.exitCode, null, "the app keeps running");
      assert.equal((await drafts(desktop)).length, 1, "the draft stays");
    });

    it("accepting the question ends the app with status 0 and removes the draft", async () => {
      const { desktop, host } = setting;
      await host.click("退出 Nolu");
      await answerQuestion(desktop, ["Tab", "Return"]);
      assert.deepEqual(await exitedWith(app), { code: 0, signal: null }, app.output);
      assert.deepEqual(await drafts(desktop), []);
    });
  }),
);

describe(
  "closing the window with background mode off",
  { timeout: 90_000 },
  withDesktop({}, (setting) => {
    it("ends the app with status 0 when there is nothing unsaved", async () => {
      const { desktop } = setting;
      const doc = await desktop.writeDocument("clean.md", "# Clean\n");
      const app = desktop.launch([doc]);
      await closeWindow(setting, await windowTitled(desktop, titleFor("clean.md")));
      assert.deepEqual(await exitedWith(app), { code: 0, signal: null }, app.output);
    });

    it("asks first with unsaved edits: declining keeps the window, accepting ends the app", async () => {
      const { desktop } = setting;
      const doc = await desktop.writeDocument("dirty.md", "# Dirty\n");
      const app = desktop.launch([doc]);
      const window = await typeInto(desktop, await windowTitled(desktop, titleFor("dirty.md")), "dirty.md", "unsaved");
      await draftWritten(desktop, "unsaved");

      await closeWindow(setting, window);
      await answerQuestion(desktop, ["Escape"]);
      await windowTitled(desktop, window.title);
      assert.equal(app.exitCode, null, "the app keeps running");
      assert.equal((await drafts(desktop)).length, 1, "the draft stays");

      await closeWindow(setting, window);
      await answerQuestion(desktop, ["Tab", "Return"]);
      assert.deepEqual(await exitedWith(app), { code: 0, signal: null }, app.output);
      assert.deepEqual(await drafts(desktop), []);
    });
  }),
);

describe(
  "launching the app again while its window is hidden",
  { timeout: 60_000 },
  withDesktop({ firstStart: true }, (setting) => {
    it("brings the hidden window back, and the second launch ends; “退出 Nolu” then ends the app", async () => {
      const { desktop, host } = setting;
      const app = desktop.launch([]);
      const window = await windowTitled(desktop, untitled);
      await host.item();
      await closeWindow(setting, window);
      await noWindows(desktop);

      const second = desktop.launch([]);
      assert.deepEqual(await exitedWith(second), { code: 0, signal: null }, second.output);
      const back = await windowTitled(desktop, untitled);
      assert.equal(back.id, window.id, "the same window returns");
      assert.equal(app.exitCode, null, "the first instance keeps running");

      // Nothing unsaved: “退出 Nolu” ends the app without a question, and the
      // tray's icon folder goes with it.
      await closeWindow(setting, back);
      await noWindows(desktop);
      assert.ok((await readdir(desktop.env.XDG_RUNTIME_DIR)).some((name) => name.startsWith("nolu-tray-")));
      await host.click("退出 Nolu");
      assert.deepEqual(await exitedWith(app), { code: 0, signal: null }, app.output);
      assert.deepEqual((await readdir(desktop.env.XDG_RUNTIME_DIR)).filter((name) => name.startsWith("nolu-tray-")), []);
    });
  }),
);

describe("a panel that starts after the app", { timeout: 60_000 }, () => {
  let desktop;

  before(async () => {
    await access(binary);
    desktop = await Desktop.start({ firstStart: true });
  });

  after(async () => {
    await desktop?.stop();
  });

  it("gets the app's tray item registered with it, menu and all", async () => {
    desktop.launch([]);
    await windowTitled(desktop, untitled);
    // Background mode is on, and so the tray made, before the panel comes.
    const preferences = path.join(desktop.config, "Nolu", "preferences.json");
    await waitFor(async () => (await readFile(preferences, "utf8")) === '{"background":true}', { what: "preferences" });
    const host = await TrayHost.start(desktop);
    await host.item();
    assert.deepEqual(
      (await host.menu()).map((entry) => entry.label),
      ["打开 Nolu", "打开 Markdown\u2026", "", "退出 Nolu"],
    );
  });
});

describe("a desktop without a tray host", { timeout: 120_000 }, () => {
  let desktop, session;

  before(async () => {
    await access(binary);
    // The first start turns background mode on; no panel ever comes.
    desktop = await Desktop.start({ firstStart: true });
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  it("asks about unsaved edits when the window closes, then quits", async () => {
    const closeWindow = await buildHelper(desktop, "close_window", ["x11"]);
    const doc = await desktop.writeDocument("alone.md", "# Alone\n");
    const app = desktop.launch([doc]);
    const window = await typeInto(desktop, await windowTitled(desktop, titleFor("alone.md")), "alone.md", "unsaved");
    const preferences = path.join(desktop.config, "Nolu", "preferences.json");
    assert.equal(await readFile(preferences, "utf8"), '{"background":true}');

    await desktop.run(closeWindow, [window.id]);
    await answerQuestion(desktop, ["Tab", "Return"]);
    assert.deepEqual(await exitedWith(app), { code: 0, signal: null }, app.output);
  });

  it("shows the background switch unavailable with the reason, and available once a host comes", async (t) => {
    const driver = await desktop.startDriver();
    session = await Session.create(driver.url, []);
    await windowTitled(desktop, untitled);
    const state = () =>
      session.execute(`const input = document.getElementById("background-mode");
        return { on: input.checked, disabled: input.disabled, help: document.getElementById("background-help").textContent };`);
    const unavailable = await waitFor(
      async () => {
        const now = await state();
        return now.help === "此桌面没有托盘区域，关闭窗口将退出" && now;
      },
      { what: "the switch shown unavailable" },
    );
    assert.deepEqual(unavailable, { on: false, disabled: true, help: "此桌面没有托盘区域，关闭窗口将退出" });
    await session.execute(`document.getElementById("settings-toggle").click();
      document.getElementById("settings-tab-reading").click();
      document.getElementById("background-mode").scrollIntoView({ block: "center" });
      return null;`);
    t.diagnostic(`screenshot: ${await desktop.screenshot("background-no-tray.png")}`);

    await TrayHost.start(desktop);
    const available = await waitFor(
      async () => {
        const now = await state();
        return !now.disabled && now;
      },
      { what: "the switch available again" },
    );
    assert.deepEqual(available, { on: true, disabled: false, help: "彻底退出请使用应用菜单中的退出；未保存内容会先询问。" });
  });
});
