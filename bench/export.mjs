// PDF export in the real app (release build, WebKitGTK under Xvfb, through
// WebKitWebDriver) on generated documents: from the click on "导出 PDF…" to
// the save dialog (the latest text rendered, the print copy prepared, the
// orientation answered at once), and from the save dialog's answer to the
// file written (the page rendered to PDF by the print system and written).
// The time a user spends in the dialogs is not counted.
//
//   node bench/export.mjs [--sizes=100,1024]
import { stat } from "node:fs/promises";
import path from "node:path";

import { Desktop, Session, sleep, waitFor } from "../tests/e2e/harness.mjs";
import { generateDocument } from "../frontend/bench/documents.mjs";

const KIB = 1024;
const args = new Map(process.argv.slice(2).map((arg) => arg.replace(/^--/, "").split("=")));
const SIZES = (args.get("sizes") ?? "100,1024").split(",").map(Number);
const label = (kib) => (kib >= KIB ? `${kib / KIB} MiB` : `${kib} KiB`);

const seconds = (ms) => (ms / 1000).toFixed(2);

async function click(session, selector) {
  const [element] = await session.findAll(selector);
  if (!element) throw new Error(`${selector} is not in the page`);
  await session.click(element);
}

async function measure(desktop, driver, kib) {
  const file = await desktop.writeDocument(`bench-${kib}.md`, generateDocument(kib * KIB, 1));
  const session = await Session.create(driver.url, [file]);
  const xdotool = (...a) => desktop.run("xdotool", a);
  try {
    // The whole document rendered: the word count is final.
    await waitFor(
      () =>
        session.execute(
          'const w = document.getElementById("word-count").textContent; return !document.getElementById("document-shell").hidden && w !== "" && !w.includes("统计");',
        ),
      { timeout: 300_000, what: "the document rendered" },
    );
    const started = Date.now();
    await click(session, "#file-menu-toggle");
    await click(session, "#export-pdf");
    await waitFor(async () => (await session.findAll("dialog.export-dialog[open]")).length === 1, {
      timeout: 300_000,
      interval: 20,
      what: "the orientation dialog",
    });
    const prepared = Date.now();
    await click(session, 'dialog.export-dialog button[value="export"]');
    const dialog = await waitFor(
      async () => (await desktop.appWindows()).find((w) => w.title === "导出 PDF"),
      { timeout: 60_000, interval: 20, what: "the save dialog" },
    );
    const dialogShown = Date.now();
    const target = path.join(desktop.docs, `bench-${kib}`);
    await xdotool("windowfocus", "--sync", dialog.id);
    await xdotool("key", "ctrl+a");
    await xdotool("type", "--delay", "5", target);
    await sleep(300);
    await xdotool("key", "Return");
    const answered = Date.now();
    const written = `${target}.pdf`;
    await waitFor(
      async () =>
        (await session.execute('return document.getElementById("toast").textContent')) === `PDF 已导出：${written}`,
      { timeout: 600_000, interval: 50, what: "the PDF written" },
    );
    const done = Date.now();
    const { size } = await stat(written);
    return {
      document: label(kib),
      toDialog: dialogShown - started,
      preparing: prepared - started,
      writing: done - answered,
      pages: Number(/Pages:\s+(\d+)/.exec(await desktop.run("pdfinfo", [written]))[1]),
      size,
    };
  } finally {
    await session.delete();
  }
}

const desktop = await Desktop.start();
try {
  const driver = await desktop.startDriver();
  const rows = [];
  for (const kib of SIZES) rows.push(await measure(desktop, driver, kib));
  console.log("Real app, PDF export (portrait), s:");
  console.log("");
  console.log("| document | click → save dialog | of which preparing | answer → file written | total | pages | PDF size |");
  console.log("|---|---|---|---|---|---|---|");
  for (const r of rows) {
    console.log(
      `| ${r.document} | ${seconds(r.toDialog)} | ${seconds(r.preparing)} | ${seconds(r.writing)} | ${seconds(r.toDialog + r.writing)} | ${r.pages} | ${(r.size / 1e6).toFixed(1)} MB |`,
    );
  }
} finally {
  await desktop.stop();
}
