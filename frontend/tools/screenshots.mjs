// Screenshots of the built page, every theme, wide and narrow:
//   node tools/screenshots.mjs OUT_DIR [document.md] [--desktop]
// --desktop stands in for the app's script bridge (title-bar insets of 0, no
// current document), so the page takes its desktop layout.
import { mkdir, readFile } from "node:fs/promises";
import { basename, join } from "node:path";
import { launch } from "../tests/browser/chromium.mjs";
import { serve } from "../tests/browser/static-server.mjs";

const args = process.argv.slice(2);
const desktop = args.includes("--desktop");
const [out = "screenshots", documentPath] = args.filter((arg) => arg !== "--desktop");
const prefix = desktop ? "desktop-" : "";
const themes = ["warm", "sage", "light", "dark", "system"];
const sizes = [
  [1000, 760],
  [600, 700],
];

await mkdir(out, { recursive: true });
const server = await serve(new URL("../dist", import.meta.url).pathname);
const browser = await launch();
try {
  for (const [width, height] of sizes) {
    for (const theme of themes) {
      const page = await browser.context.newPage();
      await page.setViewportSize({ width, height });
      await page.addInitScript((t) => localStorage.setItem("nolu-theme", t), theme);
      if (desktop) {
        await page.addInitScript(() => {
          globalThis.__noluBridge = {
            insets: { top: 0, left: 0, right: 0, bottom: 0 },
            call: (name) =>
              name === "Reader.Current" ? Promise.resolve(null) : Promise.reject(new Error(name)),
            on: () => () => {},
          };
        });
      }
      await page.goto(server.url);
      await page.waitForSelector("#empty-state");
      const name = join(out, `${prefix}start-${theme}-${width}x${height}.png`);
      await page.screenshot({ path: name });
      console.log(name);
      if (documentPath) {
        await page.setInputFiles("#file-input", {
          name: basename(documentPath),
          mimeType: "text/markdown",
          buffer: await readFile(documentPath),
        });
        await page.waitForSelector("#document-shell:not([hidden])");
        const doc = join(out, `${prefix}document-${theme}-${width}x${height}.png`);
        await page.screenshot({ path: doc });
        console.log(doc);
      }
      await page.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}
