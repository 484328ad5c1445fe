// PDF export in the real app: the page's orientation dialog, the save dialog
// of the app, and a PDF whose pages are A4 in the chosen orientation with the
// text 0.55 in from the paper's edge, holding the document's words and none
// of the reader's controls.
import assert from "node:assert/strict";
import { access, copyFile, mkdir, readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Desktop, Session, artifacts, binary, sleep, titleFor, waitFor } from "./harness.mjs";

const text = (session, selector) =>
  session.execute("return document.querySelector(arguments[0])?.textContent ?? null", [selector]);
const click = async (session, selector) => {
  const [element] = await session.findAll(selector);
  assert.ok(element, `${selector} is in the page`);
  return session.click(element);
};
const windowTitled = (desktop, title) =>
  waitFor(async () => (await desktop.appWindows()).find((w) => w.title === title), { timeout: 15_000, what: `a window "${title}"` });

const DOCUMENT = `# 导出测试

正文第一段 exportmarker。

\`\`\`js
const wide = "code block";
\`\`\`

| 名称 | 说明 |
| --- | --- |
| 甲 | 乙 |
`;

// Page sizes in points and the leftmost word's distance from the left edge.
async function inspect(desktop, file) {
  const info = await desktop.run("pdfinfo", [file]);
  const size = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(info);
  const bbox = await desktop.run("pdftotext", ["-bbox", file, "-"]);
  const lefts = [...bbox.matchAll(/<word xMin="([\d.]+)"/g)].map((m) => Number(m[1]));
  const words = [...bbox.matchAll(/<word [^>]*>([^<]*)<\/word>/g)].map((m) => m[1]);
  return { width: Number(size[1]), height: Number(size[2]), left: Math.min(...lefts), words };
}

describe("exporting a PDF in the app", { timeout: 180_000 }, () => {
  let desktop, driver, session, file;
  const xdotool = (...args) => desktop.run("xdotool", args);

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    driver = await desktop.startDriver();
    file = await desktop.writeDocument("export.md", DOCUMENT);
    session = await Session.create(driver.url, [file]);
    await windowTitled(desktop, titleFor("export.md"));
    await waitFor(async () => (await text(session, "#markdown"))?.includes("exportmarker"), { what: "the document" });
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  const ORIENTATIONS = [
    // name, select value, file name typed, [width, height] in points
    ["portrait", "portrait", "纵向", [595, 842]],
    ["landscape", "landscape", "横向", [842, 595]],
  ];
  for (const [name, value, typed, [width, height]] of ORIENTATIONS) {
    it(`writes an A4 ${name} PDF with 0.55 in margins`, async (t) => {
      await click(session, "#file-menu-toggle");
      await click(session, "#export-pdf");
      await waitFor(async () => (await session.findAll("dialog.export-dialog[open]")).length === 1, { what: "the orientation dialog" });
      await session.execute(`document.querySelector("dialog.export-dialog select").value = arguments[0]; return null;`, [value]);
      await click(session, 'dialog.export-dialog button[value="export"]');

      const dialog = await windowTitled(desktop, "导出 PDF");
      const target = path.join(desktop.docs, typed);
      await xdotool("windowfocus", "--sync", dialog.id);
      await xdotool("key", "ctrl+a");
      await xdotool("type", "--delay", "20", target);
      for (let i = 0; i < 3 && (await desktop.appWindows()).some((w) => w.id === dialog.id); ++i) {
        await sleep(300);
        await xdotool("key", "Return");
        await sleep(700);
      }
      const written = `${target}.pdf`;
      await waitFor(async () => (await text(session, "#toast")) === `PDF 已导出：${written}`, {
        timeout: 30_000,
        what: "the export's toast",
      });
      // Kept to be looked at.
      await mkdir(artifacts, { recursive: true });
      await copyFile(written, path.join(artifacts, `export-${name}.pdf`));
      const bytes = await readFile(written);
      assert.equal(bytes.subarray(0, 5).toString(), "%PDF-");
      const pdf = await inspect(desktop, written);
      assert.ok(Math.abs(pdf.width - width) < 1.5 && Math.abs(pdf.height - height) < 1.5, `page ${pdf.width} × ${pdf.height}`);
      // 0.55 in is 39.6 pt; doubled margins would put the text near 79 pt.
      assert.ok(Math.abs(pdf.left - 39.6) < 4, `text begins ${pdf.left} pt from the left edge`);
      t.diagnostic(`${name}: ${pdf.width} × ${pdf.height} pt, text from ${pdf.left} pt`);
      assert.ok(pdf.words.includes("exportmarker。") || pdf.words.some((w) => w.includes("exportmarker")), "the document's words");
      for (const control of ["复制", "折行"]) assert.ok(!pdf.words.includes(control), `no "${control}" button printed`);
    });
  }
});
