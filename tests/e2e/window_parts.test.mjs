// The window's own parts in the real app: the page's questions are the app's
// message boxes (titled 静笺, attached to the window, Chinese buttons named by
// the action), answered with keys through xdotool; and the GTK menu bar takes
// the page's dark theme.
import assert from "node:assert/strict";
import { access } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { Desktop, Session, binary, titleFor, waitFor, windowTitled } from "./harness.mjs";

describe("the window's own parts", { timeout: 120_000 }, () => {
  let desktop, session, window;

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    const driver = await desktop.startDriver();
    const doc = await desktop.writeDocument("notes.md", "# Notes\n\nSome text.\n");
    session = await Session.create(driver.url, [doc]);
    window = await windowTitled(desktop, titleFor("notes.md"));
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  const recent = async () => (await session.bridgeCall("Reader.Recent")).value;

  // Clicks 清空最近文档记录 in the settings; the page's handler asks first. The
  // click runs after this call returns, since the question holds the page.
  const askToClear = () =>
    session.execute(`setTimeout(() => document.getElementById("settings-clear-history").click(), 0); return null;`);

  const answer = async (keys, screenshot) => {
    const dialog = await windowTitled(desktop, "静笺");
    const transientFor = await desktop.run("xprop", ["-id", dialog.id, "WM_TRANSIENT_FOR"]);
    assert.match(transientFor, /window id # 0x[0-9a-f]+/, "the question belongs to a window");
    assert.equal(Number(/0x[0-9a-f]+/.exec(transientFor)[0]), Number(window.id), "attached to the app's window");
    if (screenshot) await desktop.screenshot(screenshot);
    await desktop.run("xdotool", ["windowfocus", "--sync", dialog.id]);
    await desktop.run("xdotool", ["key", ...keys]);
    await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === dialog.id), {
      what: "the question to close",
    });
  };

  it("asks the page's questions in the app's own message box, and the answer reaches the page", async (t) => {
    assert.equal((await recent()).length, 1, "the shown document is in the recent list");

    await askToClear();
    await answer(["Escape"], "page-question.png");
    t.diagnostic("screenshot: build/e2e/page-question.png");
    assert.equal((await recent()).length, 1, "取消 keeps the list");

    await askToClear();
    await answer(["Tab", "Return"]);
    await waitFor(async () => (await recent()).length === 0, { what: "the list cleared by 清空" });
  });

  it("gives the menu bar the page's dark theme, and the light one back", async (t) => {
    // The menu bar's colour, a few pixels below the window's top edge.
    const menuBarColour = async () =>
      (await desktop.run("import", ["-window", window.id, "-crop", "4x4+300+4", "+repage", "-format", "%[fx:mean]", "info:"])).trim();
    const choose = (theme) =>
      session.execute(`document.querySelector('.theme-option[data-theme-choice="${theme}"]').click(); return null;`);

    await choose("light");
    const light = Number(await waitFor(menuBarColour, { what: "the menu bar" }));
    assert.ok(light > 0.6, `the light menu bar is light (${light})`);

    await choose("dark");
    const dark = Number(await waitFor(async () => Number(await menuBarColour()) < 0.4 && (await menuBarColour()), {
      what: "the menu bar in dark colours",
    }));
    t.diagnostic(`menu bar brightness: light ${light}, dark ${dark}; screenshot: ${await desktop.screenshot("menu-dark.png")}`);

    await choose("warm");
    await waitFor(async () => Number(await menuBarColour()) > 0.6, { what: "the menu bar light again" });
  });
});
