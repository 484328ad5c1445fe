// The page shell in Chromium: the built page from a static server, in browser
// preview mode and with a stand-in for the app's script bridge.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch } from "./chromium.mjs";
import { installFakeBridge } from "./preview.mjs";
import { serve } from "./static-server.mjs";

const DIST = new URL("../../dist", import.meta.url).pathname;

let server;
let browser;

before(async () => {
  server = await serve(DIST);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage({ width = 1000, height = 760, bridge = false } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (event) =>
      window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`),
    );
  });
  if (bridge) await page.addInitScript(installFakeBridge, bridge);
  await page.goto(server.url);
  await page.waitForSelector(".toolbar");
  return { page, errors };
}


const NOTES = "# 笔记\n\n第一段文字。\n";

async function openLocalDocument(page, name = "notes.md", text = NOTES) {
  await page.setInputFiles("#file-input", {
    name,
    mimeType: "text/markdown",
    buffer: Buffer.from(text),
  });
  await page.waitForSelector("#document-shell:not([hidden])");
}

const hidden = (page, selector) => page.$eval(selector, (element) => element.hidden);

const SKELETON_IDS = [
  "outline-toggle", "document-title", "document-subtitle", "open", "quick-recent",
  "file-menu-toggle", "find-toggle", "edit-toggle", "settings-toggle",
  "file-menu", "new-file", "recent-toggle", "recovery-toggle", "reload", "export-pdf",
  "print-document", "resource-root", "reset-resource-root", "reveal-file",
  "settings-panel", "settings-title", "settings-close", "settings-save-state", "shortcut-list",
  "settings-appearance", "settings-reading", "settings-shortcuts", "settings-data", "settings-about",
  "font-down", "font-value", "font-up", "line-height", "wide-toggle", "reset-appearance",
  "remember-position", "outline-follow", "code-wrap", "focus-toggle", "linked-scroll",
  "reset-layout", "background-mode", "background-help", "settings-clear-history",
  "clear-positions", "settings-recovery", "app-version", "automatic-updates",
  "check-updates", "update-help",
  "recovery-panel", "recovery-close", "recovery-items", "recovery-banner", "recovery-count",
  "recovery-open", "recovery-dismiss", "focus-exit", "recent-panel", "clear-recent",
  "close-recent", "recent-items", "find-bar", "find-input", "find-scope", "find-count",
  "find-prev", "find-next", "find-close", "editing-bar", "recovery-state", "save-as",
  "save-file", "conflict-bar", "load-disk", "conflict-save-as", "outline", "outline-count",
  "outline-close", "outline-filter", "outline-items", "outline-no-results", "outline-current-note", "outline-resizer",
  "editor-pane", "editor-dirty", "editor-host", "editor-resizer", "reader", "empty-state",
  "empty-open", "empty-new", "sample", "document-shell", "document-meta", "document-notice",
  "markdown", "status-dot", "status-text", "word-count", "reading-divider", "reading-progress",
  "drop-overlay", "back-top", "toast", "announcer", "file-input",
  "about-panel", "about-close", "about-icon", "about-title", "about-version", "about-notices-toggle",
  "about-notices",
];

describe("page skeleton", () => {
  it("carries every id, the head's meta elements and the content policy", async () => {
    const { page, errors } = await openPage();
    const missing = await page.evaluate(
      (ids) => ids.filter((id) => document.querySelectorAll(`#${id}`).length !== 1),
      SKELETON_IDS,
    );
    assert.deepEqual(missing, []);

    const order = await page.$$eval("#app > *", (children) =>
      children.map((c) => c.id || `${c.tagName.toLowerCase()}.${c.className.split(" ")[0]}`),
    );
    assert.deepEqual(order, [
      "header.toolbar", "file-menu", "settings-panel", "recovery-panel", "recovery-banner",
      "recent-panel", "find-bar", "editing-bar", "conflict-bar", "diff-view", "div.workspace",
      "div.reading-controls", "footer.statusbar", "drop-overlay", "toast", "announcer", "file-input", "about-panel",
    ]);

    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]')?.content,
      scheme: document.querySelector('meta[name="color-scheme"]')?.content,
      description: document.querySelector('meta[name="description"]')?.content,
      csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content,
    }));
    assert.equal(head.lang, "zh-CN");
    assert.equal(head.title, "静笺 · Nolu");
    assert.equal(head.charset, "UTF-8");
    assert.equal(head.viewport, "width=device-width, initial-scale=1.0");
    assert.equal(head.scheme, "light dark");
    assert.equal(head.description, "静笺 Nolu — 一个安静、轻巧的本地 Markdown 阅读器。");
    const directives = Object.fromEntries(
      head.csp.split(";").map((part) => {
        const [name, ...values] = part.trim().split(/\s+/);
        return [name, values.join(" ")];
      }),
    );
    assert.deepEqual(directives, {
      "default-src": "'none'",
      "script-src": "'self'",
      "style-src": "'self' 'unsafe-inline'",
      "img-src": "'self' localasset: http: https: data: blob:",
      "font-src": "'self' data:",
      "connect-src": "'self'",
      "object-src": "'none'",
      "base-uri": "'none'",
      "form-action": "'none'",
      "frame-src": "'none'",
    });

    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("starts in browser preview mode with Ctrl labels and the warm theme", async () => {
    const { page } = await openPage();
    const view = await page.evaluate(() => ({
      native: document.body.classList.contains("native"),
      theme: document.documentElement.dataset.theme,
      status: document.getElementById("status-text").textContent,
      title: document.getElementById("document-title").textContent,
      disabled: ["outline-toggle", "find-toggle", "edit-toggle", "recovery-toggle", "reveal-file"].map(
        (id) => document.getElementById(id).disabled,
      ),
      openTip: document.getElementById("open").title,
      printKey: document.querySelector("#print-document kbd").textContent,
      glyphs: [...document.querySelectorAll("[title], kbd, .editing-hint")].filter((e) =>
        (e.title + e.textContent).includes("⌘"),
      ).length,
      toolbarHeight: document.querySelector(".toolbar").getBoundingClientRect().height,
      statusHeight: document.querySelector(".statusbar").getBoundingClientRect().height,
    }));
    assert.equal(view.native, false);
    assert.equal(view.theme, "warm");
    assert.equal(view.status, "浏览器预览 · 文件不会上传");
    assert.equal(view.title, "静笺 Nolu");
    assert.deepEqual(view.disabled, [true, true, true, true, true]);
    assert.equal(view.openTip, "打开文档（Ctrl + O）");
    assert.equal(view.printKey, "Ctrl + P");
    assert.equal(view.glyphs, 0);
    assert.equal(view.toolbarHeight, 56);
    assert.equal(view.statusHeight, 28);
    await page.close();
  });
});

describe("platform and storage", () => {
  it("shows ⌘ labels and takes Command shortcuts on Apple platforms", async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => Object.defineProperty(navigator, "platform", { get: () => "MacIntel" }));
    await page.goto(server.url);
    await page.waitForSelector(".toolbar");
    const view = await page.evaluate(() => ({
      openTip: document.getElementById("open").title,
      outlineKey: document.querySelector('#shortcut-list kbd[data-shortcut="outline"]').textContent,
      hint: document.querySelector(".editing-hint").textContent,
    }));
    assert.equal(view.openTip, "打开文档（⌘ O）");
    assert.equal(view.outlineKey, "⌘ ⇧ O");
    assert.equal(view.hint, "修改后按 ⌘ S 保存");
    await page.keyboard.press("Control+,");
    assert.equal(await hidden(page, "#settings-panel"), true);
    await page.keyboard.press("Meta+,");
    assert.equal(await hidden(page, "#settings-panel"), false);
    await page.close();
  });

  it("runs on defaults when local storage refuses, and says so in the settings footer", async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => {
      localStorage.setItem("nolu-theme", "dark");
      Storage.prototype.getItem = () => {
        throw new DOMException("denied", "SecurityError");
      };
      Storage.prototype.setItem = () => {
        throw new DOMException("full", "QuotaExceededError");
      };
    });
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(server.url);
    await page.waitForSelector(".toolbar");
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "warm");
    await page.click("#settings-toggle");
    await page.click('[data-theme-choice="sage"]');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "sage");
    assert.equal(
      await page.$eval("#settings-save-state", (e) => e.textContent),
      "本机存储不可用，偏好仅在本次运行中生效",
    );
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("keyboard", () => {
  it("closes the file menu, leaves focus mode and closes the find bar with one Escape", async () => {
    const { page } = await openPage();
    await openLocalDocument(page);
    await page.click("#find-toggle");
    assert.equal(await hidden(page, "#find-bar"), false);
    await page.keyboard.press("Control+Shift+F");
    assert.equal(await page.$eval("#app", (app) => app.classList.contains("focus-mode")), true);
    // Focus mode hides the toolbar's buttons, so the menu is opened directly.
    await page.$eval("#file-menu-toggle", (button) => button.click());
    assert.equal(await hidden(page, "#file-menu"), false);
    await page.focus("#reader");

    await page.keyboard.press("Escape");
    assert.equal(await hidden(page, "#file-menu"), true);
    assert.equal(await page.$eval("#app", (app) => app.classList.contains("focus-mode")), false);
    assert.equal(await hidden(page, "#focus-exit"), true);
    assert.equal(await hidden(page, "#find-bar"), true);
    assert.equal(await page.$eval("#file-menu-toggle", (b) => b.getAttribute("aria-expanded")), "false");
    await page.close();
  });

  it("prints with Ctrl+P even from a text field", async () => {
    const { page } = await openPage();
    await openLocalDocument(page);
    await page.evaluate(() => {
      window.__printed = 0;
      window.print = () => window.__printed++;
    });
    await page.click("#find-toggle");
    await page.focus("#find-input");
    await page.keyboard.press("Control+P");
    assert.equal(await page.evaluate(() => window.__printed), 1);
    await page.focus("#outline-filter");
    await page.keyboard.press("Control+p");
    assert.equal(await page.evaluate(() => window.__printed), 2);
    await page.close();
  });

  it("walks the file menu with the arrow keys, skipping disabled entries", async () => {
    const { page } = await openPage();
    await page.click("#file-menu-toggle");
    const focused = () => page.evaluate(() => document.activeElement.id);
    assert.equal(await focused(), "new-file");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(), "recent-toggle");
    await page.keyboard.press("ArrowDown");
    // Without a document only these two are enabled in the browser: wrap.
    assert.equal(await focused(), "new-file");
    await page.keyboard.press("ArrowUp");
    assert.equal(await focused(), "recent-toggle");
    await page.keyboard.press("Home");
    assert.equal(await focused(), "new-file");
    await page.keyboard.press("End");
    assert.equal(await focused(), "recent-toggle");
    await page.keyboard.press("Escape");
    assert.equal(await hidden(page, "#file-menu"), true);
    assert.equal(await focused(), "file-menu-toggle");
    await page.close();
  });

  it("keeps the settings page to itself until Escape returns focus", async () => {
    const { page } = await openPage();
    await page.click("#settings-toggle");
    assert.equal(await hidden(page, "#settings-panel"), false);
    assert.equal(await page.$eval(".toolbar", (t) => t.inert), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), "settings-tab-appearance");
    await page.keyboard.press("Control+,");
    assert.equal(await hidden(page, "#settings-panel"), false);
    await page.keyboard.press("Escape");
    assert.equal(await hidden(page, "#settings-panel"), true);
    assert.equal(await page.$eval(".toolbar", (t) => t.inert), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), "settings-toggle");
    await page.close();
  });
});

describe("floating panels", () => {
  it("keeps a popover 12 px from the left edge of a narrow window", async () => {
    const width = 360;
    const { page } = await openPage({ width, height: 700 });
    // Put the toolbar's buttons at the left edge.
    await page.addStyleTag({ content: ".toolbar-actions { order: -1; }" });
    const anchor = await page.$eval("#file-menu-toggle", (b) => b.getBoundingClientRect().right);
    await page.click("#file-menu-toggle");
    const box = await page.$eval("#file-menu", (m) => m.getBoundingClientRect().toJSON());
    assert.ok(anchor < box.width, `anchor ${anchor} should sit left of the panel's width ${box.width}`);
    assert.equal(Math.round(box.left), 12);
    assert.ok(box.right <= width - 12);
    await page.close();
  });

  it("aligns a popover with its anchor's right edge in a wide window", async () => {
    const { page } = await openPage();
    await page.click("#file-menu-toggle");
    const anchor = await page.$eval("#file-menu-toggle", (b) => b.getBoundingClientRect().right);
    const box = await page.$eval("#file-menu", (m) => m.getBoundingClientRect().toJSON());
    assert.equal(Math.round(box.right), Math.round(anchor));
    assert.equal(Math.round(box.top), 56 + 8);
    await page.close();
  });
});

describe("with the app's bridge", () => {
  const DOC = {
    name: "notes.md",
    path: "/home/me/notes.md",
    markdown: "# 笔记\n\n正文。\n",
    updatedAt: "2024-05-01T10:00:00+08:00",
    revision: 3,
    assetBase: "localasset://localhost/TOKEN/",
    resourceRoot: "",
    watching: true,
    error: "",
    replaceDraft: false,
    recoveryKey: "TOKEN",
  };

  it("stays on the start page when there is no document", async () => {
    const { page } = await openPage({ bridge: { "Reader.Current": null, "Reader.BackgroundMode": false } });
    await page.waitForFunction(() => window.__calls.some(([name]) => name === "Reader.Current"));
    const view = await page.evaluate(() => ({
      native: document.body.classList.contains("native"),
      start: document.getElementById("empty-state").hidden,
      disabled: ["outline-toggle", "find-toggle", "edit-toggle"].map((id) => document.getElementById(id).disabled),
      status: document.getElementById("status-text").textContent,
      calls: window.__calls.map(([name]) => name),
    }));
    assert.equal(view.native, true);
    assert.equal(view.start, false);
    assert.deepEqual(view.disabled, [true, true, true]);
    assert.equal(view.status, "本地阅读，自动同步");
    // The window hears the page's colours at once, for its menu bar.
    assert.deepEqual(view.calls.slice(0, 4), ["Reader.Current", "Reader.ActiveDraft", "Window.SetColorScheme", "Reader.BackgroundMode"]);
    await page.close();
  });

  it("shows the updater's status as the backend reports it and passes the choices on", async () => {
    const status = {
      version: "1.0.0",
      configured: true,
      enabled: true,
      reason: "",
      automaticChecks: true,
      lastCheck: "2025年3月7日 09:05",
    };
    const { page } = await openPage({
      bridge: {
        "Reader.Current": null,
        "Reader.BackgroundMode": false,
        "Reader.UpdateStatus": status,
        "Reader.SetAutomaticUpdatesCheck": null,
        "Reader.CheckForUpdates": null,
      },
    });
    const settings = () =>
      page.evaluate(() => ({
        version: document.getElementById("app-version").textContent,
        help: document.getElementById("update-help").textContent,
        checked: document.getElementById("automatic-updates").checked,
        disabled: document.getElementById("automatic-updates").disabled,
        check: document.getElementById("check-updates").disabled,
      }));
    await page.waitForFunction(() => document.getElementById("update-help").textContent.startsWith("上次检查"));
    assert.deepEqual(await settings(), {
      version: "1.0.0",
      help: "上次检查：2025年3月7日 09:05。安装前会显示更新说明。",
      checked: true,
      disabled: false,
      check: false,
    });

    await page.evaluate(() => {
      window.__answers["Reader.UpdateStatus"] = { ...window.__answers["Reader.UpdateStatus"], automaticChecks: false };
      const input = document.getElementById("automatic-updates");
      input.checked = false;
      input.dispatchEvent(new Event("change"));
    });
    await page.waitForFunction(() => window.__calls.some(([name]) => name === "Reader.SetAutomaticUpdatesCheck"));
    await page.waitForFunction(() => !document.getElementById("automatic-updates").disabled);
    const calls = await page.evaluate(() => window.__calls);
    assert.deepEqual(calls.find(([name]) => name === "Reader.SetAutomaticUpdatesCheck"), ["Reader.SetAutomaticUpdatesCheck", false]);
    assert.equal((await settings()).checked, false);

    await page.evaluate(() => document.getElementById("check-updates").click());
    await page.waitForFunction(() => window.__calls.some(([name]) => name === "Reader.CheckForUpdates"));

    // Where updates cannot run, everything says so, with the backend's one
    // reason; the menu's update item then shows that section.
    const cases = [
      [{ ...status, configured: false, enabled: false, reason: "此构建尚未配置更新服务。", lastCheck: "" }, "此构建尚未配置更新服务。"],
      [{ ...status, enabled: false, reason: "开发版本不会自行更新。", lastCheck: "" }, "开发版本不会自行更新。"],
      [{ ...status, lastCheck: "" }, "每天自动检查；安装前显示更新说明，由你选择是否更新。"],
    ];
    for (const [answer, help] of cases) {
      await page.evaluate((a) => (window.__answers["Reader.UpdateStatus"] = a), answer);
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.waitForFunction((h) => document.getElementById("update-help").textContent === h, help);
      const shown = await settings();
      assert.equal(shown.disabled, !answer.enabled, help);
      assert.equal(shown.check, !answer.enabled, help);
      assert.equal(shown.checked, answer.enabled && answer.automaticChecks, help);
    }
    await page.evaluate(() => window.__emit("menu-command", "updates"));
    await page.waitForFunction(() => document.getElementById("settings-tab-about").getAttribute("aria-selected") === "true");
    await page.close();
  });

  it("shows background mode unavailable while the desktop has no tray host, and available once one comes", async () => {
    const { page } = await openPage({
      bridge: { "Reader.Current": null, "Reader.BackgroundMode": true, "Reader.TrayAvailable": false },
    });
    const shown = () =>
      page.evaluate(() => ({
        on: document.getElementById("background-mode").checked,
        disabled: document.getElementById("background-mode").disabled,
        help: document.getElementById("background-help").textContent,
      }));
    await page.waitForFunction(() => document.getElementById("background-help").textContent.startsWith("此桌面"));
    assert.deepEqual(await shown(), { on: false, disabled: true, help: "此桌面没有托盘区域，关闭窗口将退出" });
    await page.evaluate(() => {
      window.__answers["Reader.TrayAvailable"] = true;
      window.__emit("tray-availability", true);
    });
    await page.waitForFunction(() => !document.getElementById("background-mode").disabled);
    assert.deepEqual(await shown(), { on: true, disabled: false, help: "彻底退出请使用应用菜单中的退出；未保存内容会先询问。" });
    await page.close();
  });

  it("applies the current document, follows events and runs menu commands", async () => {
    const { page } = await openPage({ bridge: { "Reader.Current": DOC, "Reader.SetDirty": null } });
    await page.waitForSelector("#document-shell:not([hidden])");
    const view = await page.evaluate(() => ({
      title: document.getElementById("document-title").textContent,
      tip: document.getElementById("document-title").title,
      status: document.getElementById("status-text").textContent,
      heading: document.querySelector("#markdown h1")?.textContent,
      reload: document.getElementById("reload").disabled,
      pageTitle: document.title,
    }));
    assert.equal(view.title, "notes.md");
    assert.equal(view.tip, "/home/me/notes.md");
    assert.equal(view.status, "已同步 · 正在监听文件");
    assert.equal(view.heading, "笔记");
    assert.equal(view.reload, false);
    assert.equal(view.pageTitle, "notes.md — 静笺");

    await page.evaluate(() => window.__emit("notice", "文件已被删除。"));
    assert.equal(await page.$eval("#toast", (t) => (t.hidden ? "" : t.textContent)), "文件已被删除。");

    await page.evaluate((doc) => window.__emit("document-changed", { ...doc, revision: 2, markdown: "旧" }), DOC);
    assert.equal(await page.$eval("#markdown", (a) => a.querySelector("h1")?.textContent), "笔记");
    await page.evaluate((doc) => window.__emit("document-changed", { ...doc, revision: 4, markdown: "新" }), DOC);
    assert.equal(await page.$eval("#markdown", (a) => a.innerText.trim()), "新");

    await page.evaluate(() => window.__emit("menu-command", "find"));
    assert.equal(await hidden(page, "#find-bar"), false);
    await page.evaluate(() => window.__emit("menu-command", "settings"));
    assert.equal(await hidden(page, "#settings-panel"), false);
    await page.evaluate(() => window.__emit("menu-command", "focus"));
    assert.equal(await page.$eval("#app", (a) => a.classList.contains("focus-mode")), false);
    await page.evaluate(() => window.__emit("menu-command", "shortcuts"));
    assert.equal(await page.$eval("#settings-tab-shortcuts", (t) => t.getAttribute("aria-selected")), "true");
    await page.close();
  });

  it("toasts when the current document cannot be read", async () => {
    // Only the document fails: a failing drafts list would toast as well.
    const { page } = await openPage({ bridge: { "Reader.RecoveryDrafts": [] } });
    await page.waitForFunction(() => !document.getElementById("toast").hidden);
    assert.equal(await page.$eval("#toast", (t) => t.textContent), "读取当前文档失败，请重新打开文件。");
    assert.equal(await hidden(page, "#empty-state"), false);
    await page.close();
  });
});
