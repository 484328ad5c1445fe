// The about panel in Chromium, opened by the menu's command through the
// bridge stand-in: what it says, the third-party notices of the built page,
// where focus goes, Escape, and its colours per theme.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { focusedId, startPreview } from "./preview.mjs";

const BUILT = /project\(nolu VERSION ([0-9.]+)/.exec(
  readFileSync(new URL("../../../CMakeLists.txt", import.meta.url), "utf8"),
)[1];

const BRIDGE = {
  "Reader.Current": null,
  "Reader.BackgroundMode": false,
  "Reader.RecoveryDrafts": [],
  "Reader.Recent": [],
  "Reader.UpdateStatus": { version: "7.8.9", enabled: false, reason: "", automaticChecks: false },
};

let preview;
before(async () => {
  preview = await startPreview();
});
after(() => preview?.close());

async function openAbout(answers = {}) {
  const { page, errors } = await preview.openPage({ bridge: { ...BRIDGE, ...answers } });
  await page.focus("#settings-toggle");
  await page.evaluate(() => window.__emit("menu-command", "about"));
  await page.waitForSelector("#about-panel:not([hidden])");
  return { page, errors };
}

const text = (page, selector) => page.$eval(selector, (element) => element.textContent.trim());

describe("the about panel", () => {
  const versions = [
    { what: "the version the app runs", status: BRIDGE["Reader.UpdateStatus"], shown: "7.8.9" },
    { what: "the page's own where the app cannot tell", status: { $reject: "not built" }, shown: BUILT },
  ];
  for (const c of versions) {
    it(`shows the icon, the name, ${c.what}, what it is and the licence`, async () => {
      const { page, errors } = await openAbout({ "Reader.UpdateStatus": c.status });
      await page.waitForFunction((v) => document.getElementById("about-version").textContent === v, c.shown);
      assert.equal(await text(page, "#about-title"), "静笺 Nolu");
      assert.match(await text(page, ".about-summary"), /Markdown 阅读器/);
      assert.match(await text(page, ".about-licence"), /MIT 许可证/);
      const icon = await page.$eval("#about-icon", (img) => img.complete && img.naturalWidth > 0);
      assert.ok(icon, "the icon is loaded");
      assert.equal(await focusedId(page), "about-close", "focus goes into the panel");
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  it("shows the notices of the packages the page bundles, with their licence texts", async () => {
    const { page, errors } = await openAbout();
    assert.ok(await page.$eval("#about-notices", (element) => element.hidden));
    await page.click("text=第三方声明");
    await page.waitForSelector("#about-notices[data-loaded]");
    const headings = await page.$$eval("#about-notices h4", (hs) => hs.map((h) => h.textContent.split(" ")[0]));
    for (const name of ["marked", "dompurify", "katex", "highlight.js", "yaml"]) {
      assert.ok(headings.includes(name), `${name} is named`);
    }
    for (const tool of ["vite", "vitest", "jsdom", "playwright-core", "typescript"]) {
      assert.ok(!headings.includes(tool), `${tool} never reaches the page`);
    }
    const licences = await page.$$eval("#about-notices pre", (pres) => pres.map((p) => p.textContent).join("\n"));
    assert.match(licences, /Copyright \(c\) 2011-2018, Christopher Jeffrey/);
    assert.match(licences, /Khan Academy/);
    assert.equal(await page.getAttribute("#about-notices-toggle", "aria-expanded"), "true");
    assert.equal(await focusedId(page), "about-notices");
    assert.equal(await page.$$eval("#about-notices script, #about-notices a", (found) => found.length), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  const closers = [
    { what: "Escape", close: (page) => page.keyboard.press("Escape") },
    { what: "the close button", close: (page) => page.click("#about-close") },
  ];
  for (const c of closers) {
    it(`closes with ${c.what} and gives focus back to where it was`, async () => {
      const { page } = await openAbout();
      await c.close(page);
      await page.waitForSelector("#about-panel", { state: "hidden" });
      assert.equal(await focusedId(page), "settings-toggle");
      await page.close();
    });
  }

  it("keeps Tab among its own controls", async () => {
    const { page } = await openAbout();
    const steps = [
      ["Shift+Tab", "about-notices-toggle"],
      ["Tab", "about-close"],
      ["Tab", "about-notices-toggle"],
    ];
    for (const [key, id] of steps) {
      await page.keyboard.press(key);
      assert.equal(await focusedId(page), id, key);
    }
    await page.close();
  });

  it("opens over the settings page, and Escape closes it alone", async () => {
    const { page } = await preview.openPage({ bridge: BRIDGE });
    await page.click("#settings-toggle");
    await page.waitForSelector("#settings-panel:not([hidden])");
    await page.evaluate(() => window.__emit("menu-command", "about"));
    await page.waitForSelector("#about-panel:not([hidden])");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#about-panel", { state: "hidden" });
    assert.equal(await page.$eval("#settings-panel", (element) => element.hidden), false);
    await page.close();
  });

  it("takes the colours of the theme", async () => {
    const { page } = await openAbout();
    const colours = {};
    for (const theme of ["warm", "light", "dark"]) {
      colours[theme] = await page.evaluate((t) => {
        document.documentElement.dataset.theme = t;
        const root = getComputedStyle(document.documentElement);
        const probe = document.createElement("div");
        probe.style.background = root.getPropertyValue("--surface");
        probe.style.color = root.getPropertyValue("--text");
        document.body.append(probe);
        const want = getComputedStyle(probe);
        const card = getComputedStyle(document.querySelector(".about-card"));
        const result = { want: [want.backgroundColor, want.color], card: [card.backgroundColor, card.color] };
        probe.remove();
        return result;
      }, theme);
      assert.deepEqual(colours[theme].card, colours[theme].want, theme);
      if (process.env.NOLU_SCREENSHOTS) {
        await page.screenshot({ path: `${process.env.NOLU_SCREENSHOTS}/about-${theme}.png` });
      }
    }
    assert.notDeepEqual(colours.warm.card, colours.dark.card);
    await page.close();
  });
});
