// The menu bar's keys in the real app: GTK accelerators reach the page's
// command dispatcher through menu-command, while the editor keeps its own
// editing keys. Keys go through the X server (xdotool), as a user's do:
// WebDriver's key actions go to the page and never meet the accelerators.
import assert from "node:assert/strict";
import { access, readFile } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { editorFocused, editorValue as editorText } from "./editor.mjs";
import { Desktop, Session, binary, sleep, titleFor, waitFor } from "./harness.mjs";

const original = "alpha 静笺 menu";

describe("the menu bar's keys", { timeout: 240_000 }, () => {
  let desktop, driver, session, file, main;
  const xdotool = (...args) => desktop.run("xdotool", args);
  // Keys for the main window: it gets the input focus first.
  const press = async (...keys) => {
    await xdotool("windowfocus", "--sync", main.id);
    await xdotool("key", "--clearmodifiers", ...keys);
  };
  const js = (script, args) => session.execute(script, args);
  const editorValue = () => editorText(session);
  const otherWindows = async () => (await desktop.appWindows()).filter((w) => w.id !== main.id);
  // Does something that opens a window of the app's, and returns that window.
  const otherWindowAfter = async (action) => {
    assert.deepEqual(await otherWindows(), []);
    await action();
    return waitFor(async () => (await otherWindows())[0], { what: "a new window", timeout: 20_000 });
  };

  before(async () => {
    await access(binary);
    desktop = await Desktop.start(); // background mode off: closing the window ends the app
    driver = await desktop.startDriver();
    file = await desktop.writeDocument("menu.md", original);
    session = await Session.create(driver.url, [file]);
    main = await waitFor(async () => (await desktop.appWindows()).find((w) => w.title === titleFor("menu.md")), {
      what: "the document's window",
    });
    await waitFor(async () => (await session.pageText()).includes(original), { what: "the document shown" });
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  it("opens the settings page with Ctrl+,", async (t) => {
    t.diagnostic(`screenshot: ${await desktop.screenshot("menus.png")}`);
    const settingsShown = () => js("return !document.querySelector('#settings-panel').hidden");
    assert.equal(await settingsShown(), false);
    await press("ctrl+comma");
    await waitFor(settingsShown, { what: "the settings page" });
    await press("Escape");
    await waitFor(async () => !(await settingsShown()), { what: "the settings page to close" });
  });

  it("shows the menu bar, whose help menu's first item opens the shortcut list", async (t) => {
    const selectedTab = () =>
      js("const p = document.querySelector('#settings-panel'); return !p.hidden && p.querySelector('[data-settings-tab][aria-selected=true]').dataset.settingsTab");
    // The help menu is the last of the bar, near its left end; its first
    // item is the shortcut list.
    const helpMenu = await otherWindowAfter(() => xdotool("mousemove", "--window", main.id, "277", "14", "click", "1"));
    t.diagnostic(`screenshot: ${await desktop.screenshot("help-menu.png")}`);
    await xdotool("key", "Down", "Return");
    await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === helpMenu.id), { what: "the menu to close" });
    await waitFor(async () => (await selectedTab()) === "shortcuts", { what: "the shortcut list" });
    await press("Escape");
    await waitFor(async () => (await selectedTab()) === false, { what: "the settings page to close" });
  });

  it("opens, from the help menu's update item, the settings section that says why this build cannot update", async (t) => {
    const updates = () =>
      js(`const p = document.querySelector('#settings-panel');
        const input = document.getElementById('automatic-updates');
        return !p.hidden && {
          tab: p.querySelector('[data-settings-tab][aria-selected=true]').dataset.settingsTab,
          help: document.getElementById('update-help').textContent,
          switchOn: input.checked,
          switchDisabled: input.disabled,
          buttonDisabled: document.getElementById('check-updates').disabled,
        }`);
    const helpMenu = await otherWindowAfter(() => xdotool("mousemove", "--window", main.id, "277", "14", "click", "1"));
    // The item is the menu's second: a greyed item would be passed over.
    await xdotool("key", "Down", "Down", "Return");
    await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === helpMenu.id), { what: "the menu to close" });
    const shown = await waitFor(async () => {
      const now = await updates();
      return now?.help === "此构建尚未配置更新服务。" && now;
    }, { what: "the update settings with their reason" });
    t.diagnostic(`screenshot: ${await desktop.screenshot("updates-unavailable.png")}`);
    assert.deepEqual(shown, {
      tab: "about",
      help: "此构建尚未配置更新服务。",
      switchOn: false,
      switchDisabled: true,
      buttonDisabled: true,
    });
    assert.deepEqual(await otherWindows(), [], "no update window");
    await press("Escape");
    await waitFor(async () => (await updates()) === false, { what: "the settings page to close" });
  });

  it("opens the about panel from the application and help menus, with the notices the build laid beside the program", async (t) => {
    const about = () =>
      js(`const p = document.getElementById('about-panel');
        const notices = document.getElementById('about-notices');
        return !p.hidden && {
          version: document.getElementById('about-version').textContent,
          loaded: notices.dataset.loaded === 'true',
          headings: [...notices.querySelectorAll('h4')].map((h) => h.textContent.split(' ')[0]),
        }`);
    // Where each menu's about item is: the application menu's first (its
    // quit item follows), the help menu's last (Up from the top goes there).
    const menus = [
      { menu: "the application menu", x: "20", keys: ["Down", "Return"] },
      { menu: "the help menu", x: "277", keys: ["Up", "Return"] },
    ];
    for (const c of menus) {
      const opened = await otherWindowAfter(() => xdotool("mousemove", "--window", main.id, c.x, "14", "click", "1"));
      await xdotool("key", ...c.keys);
      await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === opened.id), { what: "the menu to close" });
      await waitFor(async () => (await about())?.version === "1.0.0", { what: `the about panel from ${c.menu}` });
      await js("document.getElementById('about-notices-toggle').click()");
      const shown = await waitFor(async () => {
        const now = await about();
        return now?.loaded && now;
      }, { what: "the notices" });
      t.diagnostic(`screenshot: ${await desktop.screenshot("about.png")}`);
      for (const name of ["marked", "dompurify", "katex", "libcurl4", "libwebkit2gtk-4.1-0", "libsodium23"]) {
        assert.ok(shown.headings.includes(name), `the notices name ${name}`);
      }
      await press("Escape");
      await waitFor(async () => (await about()) === false, { what: "the about panel to close" });
    }
  });

  it("leaves select all, copy and paste to the editor", async () => {
    const [toggle] = await session.findAll("#edit-toggle");
    await session.click(toggle);
    await editorFocused(session);
    assert.equal(await editorValue(), original);
    await press("ctrl+a");
    await press("ctrl+c");
    await press("End");
    await press("ctrl+v");
    await waitFor(async () => (await editorValue()) === original + original, { what: "the pasted text" });
  });

  it("saves the editor's text with Ctrl+S", async () => {
    await press("ctrl+s");
    await waitFor(async () => (await readFile(file, "utf8")) === original + original, {
      what: "the file on disk to hold the edited text",
    });
    await waitFor(async () => (await desktop.appWindows()).some((w) => w.title === titleFor("menu.md")), {
      what: "the title without the edited mark",
    });
  });

  // The page asks for printing on this key too; either way the system's print
  // dialog comes from the backend's print operation.
  it("opens the print dialog with Ctrl+P, and Escape closes it", async () => {
    assert.deepEqual(await otherWindows(), []);
    await press("ctrl+p");
    const dialog = await waitFor(async () => (await otherWindows())[0], { what: "the print dialog", timeout: 20_000 });
    await xdotool("windowfocus", "--sync", dialog.id);
    await xdotool("key", "Escape");
    await waitFor(async () => (await otherWindows()).length === 0, { what: "the print dialog to close" });
    assert.ok((await desktop.appWindows()).some((w) => w.id === main.id), "the main window stays");
  });

  it("zooms the page in and out, and back to its actual size", async () => {
    const width = () => js("return window.innerWidth");
    const actual = await width();
    const after = async (key, expect, what) => {
      await press(key);
      return waitFor(async () => {
        const w = await width();
        return expect(w) && w;
      }, { what });
    };
    const larger = await after("ctrl+plus", (w) => w < actual, "a zoomed-in page (fewer CSS pixels across)");
    await after("ctrl+equal", (w) => w < larger, "zooming in further with the key that shares plus");
    await after("ctrl+0", (w) => w === actual, "the actual size");
    await after("ctrl+minus", (w) => w > actual, "a zoomed-out page");
    await after("ctrl+0", (w) => w === actual, "the actual size again");
  });

  it("asks about unsaved edits on Ctrl+W, and closes the app once they are saved", async () => {
    await js("document.querySelector('#editor').focus()");
    await press("End");
    await xdotool("type", "--delay", "30", "!");
    const edited = `• ${titleFor("menu.md")}`;
    await waitFor(async () => (await desktop.appWindows()).some((w) => w.title === edited), { what: "the edited mark" });

    await press("ctrl+w");
    const question = await waitFor(async () => (await desktop.appWindows()).find((w) => w.title === "有尚未保存的更改"), {
      what: "the question about unsaved edits",
    });
    await xdotool("windowfocus", "--sync", question.id);
    await xdotool("key", "Escape");
    await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === question.id), { what: "the question to go" });
    await sleep(500);
    assert.ok((await desktop.appWindows()).some((w) => w.id === main.id), "declining keeps the window");

    await press("ctrl+s");
    await waitFor(async () => (await readFile(file, "utf8")) === `${original}${original}!`, { what: "the second save" });
    await waitFor(async () => (await desktop.appWindows()).some((w) => w.title === titleFor("menu.md")), {
      what: "the title without the edited mark",
    });
    await press("ctrl+w");
    await waitFor(async () => (await desktop.appWindows()).length === 0, { what: "the app to end", timeout: 15_000 });
  });
});
