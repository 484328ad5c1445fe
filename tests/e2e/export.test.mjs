// PDF export in the real app: the missing-image question, the page's
// orientation dialog, the app's save dialog, and a PDF whose pages are A4 in
// the chosen orientation with the text 0.55 in from the paper's edge, holding
// the latest text, folded and missing parts noted, table headers on every
// page, none of the reader's controls, and fonts cut down to what the text
// draws.
import assert from "node:assert/strict";
import { access, copyFile, mkdir, readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { caretToEnd, editorFocused } from "./editor.mjs";
import { Desktop, Session, answerFileDialog, answerPageQuestion, artifacts, binary, request, titleFor, waitFor, windowTitled } from "./harness.mjs";

const text = (session, selector) =>
  session.execute("return document.querySelector(arguments[0])?.textContent ?? null", [selector]);
const click = async (session, selector) => {
  const [element] = await session.findAll(selector);
  assert.ok(element, `${selector} is in the page`);
  return session.click(element);
};

const COLUMNS = 12;
const row = (cells) => `| ${cells.join(" | ")} |`;
const TABLE = [
  row(Array.from({ length: COLUMNS }, (_, i) => `Head${i + 1}`)),
  row(Array.from({ length: COLUMNS }, () => "---")),
  ...Array.from({ length: 120 }, (_, r) => row(Array.from({ length: COLUMNS }, (_, c) => `r${r + 1}c${c + 1}`))),
].join("\n");

// Chinese as it is written, with the full-width punctuation, in body text,
// bold, a heading, code and a diagram: the PDF's text must give each back.
const PHRASES = [
  "导出测试：标题",
  "一个人走在路上，看见了一只猫。",
  "逗号、句号。问号？感叹号！",
  "“双引号”与‘单引号’",
  "（括号）《书名号》",
  "冒号：分号；",
  "破折号——省略号……",
  "加粗的中文文字",
  "代码里的中文：你好，世界",
  "乙",
];

const DOCUMENT = `# 导出测试：标题

正文第一段 exportmarker。

一个人走在路上，看见了一只猫。

逗号、句号。问号？感叹号！

“双引号”与‘单引号’

（括号）《书名号》

冒号：分号；

破折号——省略号……

**加粗的中文文字**

    // 代码里的中文：你好，世界

\`\`\`js
const wide = "code block";
\`\`\`

\`\`\`mermaid
graph LR
  甲 --> 乙
\`\`\`

![coveralt](missing-cover.png)

<details><summary>折叠的说明</summary>

foldedbody 折叠里的正文

</details>

${TABLE}
`;

// Page size in points, the text of each page and the leftmost word's
// distance from the left edge.
async function inspect(desktop, file) {
  const info = await desktop.run("pdfinfo", [file]);
  const size = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(info);
  const pages = Number(/Pages:\s+(\d+)/.exec(info)[1]);
  const bbox = await desktop.run("pdftotext", ["-bbox", file, "-"]);
  const lefts = [...bbox.matchAll(/<word xMin="([\d.]+)"/g)].map((m) => Number(m[1]));
  const text = [];
  for (let page = 1; page <= pages; ++page) {
    text.push(await desktop.run("pdftotext", ["-f", String(page), "-l", String(page), "-layout", file, "-"]));
  }
  // pdffonts: name, type (which may hold spaces), encoding, then emb, sub and
  // uni as yes or no, then the object's number and generation.
  const fonts = (await desktop.run("pdffonts", [file]))
    .split("\n")
    .slice(2)
    .map((line) => /^(\S+)\s+(.+?)\s+(\S+)\s+(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+$/.exec(line.trim()))
    .filter(Boolean)
    .map(([, name, type, , emb, , uni]) => ({ name, type, embedded: emb === "yes", unicode: uni === "yes" }));
  const title = /^Title:\s+(.*)$/m.exec(info)?.[1] ?? "";
  return { width: Number(size[1]), height: Number(size[2]), pages, left: Math.min(...lefts), text, fonts, title };
}

describe("exporting a PDF in the app", { timeout: 420_000 }, () => {
  let desktop, driver, session, file;

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    driver = await desktop.startDriver();
    file = await desktop.writeDocument("export.md", DOCUMENT);
    session = await Session.create(driver.url, [file]);
    await windowTitled(desktop, titleFor("export.md"));
    await waitFor(async () => (await text(session, "#markdown"))?.includes("exportmarker"), { what: "the document" });
    await waitFor(async () => (await session.findAll("#markdown .mermaid-image")).length === 1, {
      timeout: 30_000,
      what: "the diagram drawn",
    });
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  // The page's question about missing images: its text as WebDriver's alert
  // commands read it, answered in the app's message box; returns the text.
  async function answerQuestion(accept) {
    const asked = await waitFor(
      async () => {
        try {
          return await request("GET", `${session.base}/alert/text`);
        } catch {
          return undefined;
        }
      },
      { timeout: 30_000, what: "the missing-image question" },
    );
    await answerPageQuestion(desktop, accept);
    return asked;
  }

  // Leaves the page's orientation dialog with the value chosen, answers the
  // app's save dialog with the path typed, and waits for the toast.
  async function exportAs(value, typed, written, { question = false } = {}) {
    await click(session, "#file-menu-toggle");
    await click(session, "#export-pdf");
    // Any other command while the page asks would dismiss the question.
    if (question) await answerQuestion(true);
    await waitFor(async () => (await session.findAll("dialog.export-dialog[open]")).length === 1, {
      timeout: 20_000,
      what: "the orientation dialog",
    });
    await session.execute(`document.querySelector("dialog.export-dialog select").value = arguments[0]; return null;`, [value]);
    await click(session, 'dialog.export-dialog button[value="export"]');
    await answerFileDialog(desktop, "导出 PDF", typed);
    // The print copy embeds whole CJK fonts, which takes a while on a
    // loaded machine; a failure tells what the toast said last.
    let toast;
    await waitFor(async () => (toast = await text(session, "#toast")) === `PDF 已导出：${written}`, {
      timeout: 90_000,
      what: "the export's toast",
    }).catch((error) => {
      throw new Error(`${error.message}; the toast said ${JSON.stringify(toast)}`);
    });
    // Kept to be looked at.
    await mkdir(artifacts, { recursive: true });
    await copyFile(written, path.join(artifacts, path.basename(written)));
    const bytes = await readFile(written);
    assert.equal(bytes.subarray(0, 5).toString(), "%PDF-");
    // The fonts are cut down to the glyphs the pages draw. Measured: 9 pages
    // came to 194 KB in landscape and 191 KB in portrait, where the fonts
    // embedded whole made 19.9 MB. The bound is nearly twice what was
    // measured, yet any one font left whole (the smallest, DejaVu Sans Mono,
    // adds 203 KB; a WenQuanYi face 9.2 MB) goes past it.
    assert.ok(bytes.length < 350_000, `the PDF is ${bytes.length} bytes`);
    return { ...(await inspect(desktop, written)), size: bytes.length };
  }

  it("exports the latest text in landscape, complete and without the reader's controls", async (t) => {
    // Typed just before exporting.
    await click(session, "#edit-toggle");
    await editorFocused(session);
    await caretToEnd(session);
    const [editor] = await session.findAll("#editor");
    await request("POST", `${session.base}/element/${Object.values(editor)[0]}/value`, { text: "\uE007lastmarker" });

    // The missing image is asked about first.
    await click(session, "#file-menu-toggle");
    await click(session, "#export-pdf");
    assert.equal(await answerQuestion(false), "部分图片未能加载，导出将保留缺图说明。是否继续？");
    await waitFor(async () => !(await session.execute('return document.getElementById("app").hasAttribute("aria-busy")')), {
      what: "the export to stop",
    });
    assert.equal((await session.findAll("dialog.export-dialog")).length, 0, "declining shows no orientation dialog");

    // Now accepted, through to the file.
    const pdf = await exportAs("landscape", path.join(desktop.docs, "report"), path.join(desktop.docs, "report.pdf"), {
      question: true,
    });
    t.diagnostic(`${pdf.pages} pages of ${pdf.width} × ${pdf.height} pt, text from ${pdf.left} pt, ${pdf.size} bytes`);
    assert.ok(Math.abs(pdf.width - 841.89) < 0.5 && Math.abs(pdf.height - 595.28) < 0.5, `page ${pdf.width} × ${pdf.height}`);
    // The document's name is its title, though it had unsaved edits: not
    // the window's "● export.md — 静笺".
    assert.equal(pdf.title, "export");
    // 0.55 in is 39.6 pt; doubled margins would put the text near 79 pt.
    assert.ok(Math.abs(pdf.left - 39.6) < 4, `text begins ${pdf.left} pt from the left edge`);
    // The text as written, not as some compatibility form of it.
    const all = pdf.text.join("\n");
    for (const wanted of ["exportmarker", "lastmarker", "foldedbody", "未加载", "coveralt", ...PHRASES]) {
      assert.ok(all.includes(wanted), `the PDF holds "${wanted}"`);
    }
    // Every font is embedded and maps its glyphs back to text; the CJK text
    // is in a TrueType font, not drawn as Type 3 glyphs.
    assert.deepEqual(pdf.fonts.filter((font) => !font.embedded || !font.unicode), []);
    assert.ok(
      pdf.fonts.some((font) => font.type === "CID TrueType" && /WenQuanYi/.test(font.name)),
      pdf.fonts.map((font) => `${font.name} ${font.type}`).join("\n"),
    );
    for (const control of ["复制代码", "换行", "Mermaid 源码"]) assert.ok(!all.includes(control), `no "${control}" printed`);
    // The table spans pages, and each of them starts it with its header.
    const spanned = pdf.text.filter((page) => /r\d+c1\b/.test(page));
    assert.ok(spanned.length >= 2, `the table spans ${spanned.length} pages`);
    for (const page of spanned) assert.ok(page.includes("Head12"), "the header repeats on every page of the table");

    // One page as a picture, to be looked at.
    await desktop.run("pdftoppm", ["-r", "50", "-png", "-f", "1", "-l", "1", path.join(desktop.docs, "report.pdf"), path.join(artifacts, "export-page")]);
  });

  it("starts the save dialog in the document's folder: a bare name lands beside the document", async () => {
    const written = path.join(desktop.docs, "beside.pdf");
    const pdf = await exportAs("portrait", "beside", written, { question: true });
    assert.ok(pdf.pages >= 1);
  });

  it("exports A4 portrait with the same margins", async () => {
    const pdf = await exportAs("portrait", path.join(desktop.docs, "纵向.pdf"), path.join(desktop.docs, "纵向.pdf"), {
      question: true,
    });
    assert.ok(Math.abs(pdf.width - 595.28) < 0.5 && Math.abs(pdf.height - 841.89) < 0.5, `page ${pdf.width} × ${pdf.height}`);
    assert.ok(Math.abs(pdf.left - 39.6) < 4, `text begins ${pdf.left} pt from the left edge`);
  });
});
