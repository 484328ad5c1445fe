// The copy button of a code block in Chromium: each press shows how that
// copy went, whatever the one before it showed.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openLocalDocument, startPreview } from "./preview.mjs";

let preview;

before(async () => {
  preview = await startPreview();
});

after(async () => {
  await preview?.close();
});

const FAILED = "复制失败，请选中代码复制";
const COPIED = "已复制";
const COPY = "复制代码";

// The clipboard and the copy command both answer from a list of outcomes,
// one per press: "ok" copies, "fail" refuses.
function scriptClipboard(outcomes) {
  window.__copied = [];
  let press = 0;
  const next = () => outcomes[Math.min(press++, outcomes.length - 1)];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: {
      writeText: (text) => {
        if (next() === "fail") return Promise.reject(new DOMException("denied", "NotAllowedError"));
        window.__copied.push(text);
        return Promise.resolve();
      },
    },
  });
  // The fallback copy command fails too, so a refused press stays refused.
  document.execCommand = () => false;
}

describe("code block copy button", () => {
  const CASES = [
    // outcomes of two presses → label and tooltip after the second, and
    // whether the button shows the check of a done copy
    [["fail", "ok"], COPIED, false],
    [["ok", "fail"], FAILED, true],
  ];
  for (const [outcomes, label, failed] of CASES) {
    it(`shows the second press's outcome after ${outcomes.join(", then ")}`, async () => {
      const { page, errors } = await preview.openPage();
      await openLocalDocument(page, "code.md", "# 代码\n\n```js\nconst answer = 42;\n```\n");
      await page.evaluate(scriptClipboard, outcomes);
      const copyIcon = await page.$eval("pre button.copy-code path", (p) => p.getAttribute("d"));
      const state = () =>
        page.$eval("pre button.copy-code", (b) => ({
          label: b.getAttribute("aria-label"),
          title: b.getAttribute("title"),
          icon: b.querySelector("path")?.getAttribute("d") ?? "",
          icons: b.querySelectorAll("svg").length,
        }));
      const outcomeShown = (expected) =>
        page.waitForFunction(
          (text) => document.querySelector("pre button.copy-code").getAttribute("aria-label") === text,
          expected,
        );

      await page.click("pre button.copy-code");
      await outcomeShown(outcomes[0] === "ok" ? COPIED : FAILED);
      await page.click("pre button.copy-code");
      await outcomeShown(label);
      const shown = await state();
      assert.equal(shown.label, label);
      assert.equal(shown.title, label);
      assert.equal(shown.icons, 1);
      assert.equal(shown.icon === copyIcon, failed, "the check shows exactly while a copy is done");
      assert.equal(await page.evaluate(() => window.__copied.length), outcomes.filter((o) => o === "ok").length);

      if (!failed) {
        // The done state gives way to the plain button again.
        await outcomeShown(COPY);
        assert.deepEqual(await state(), { label: COPY, title: COPY, icon: copyIcon, icons: 1 });
      }
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
