// Moving through a document in the page: the section being read in the
// outline, reading positions kept per file across documents and window
// sizes, and the image viewer's hold on keyboard focus.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { focusedId, openLocalDocument, startPreview } from "./preview.mjs";

let preview;

before(async () => {
  preview = await startPreview();
});

after(async () => {
  await preview?.close();
});

const PNG =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAACgAAAAeCAIAAADRv8uKAAAALElEQVR4nO3NMQ0AAAgDsClDBTLwfyMDjib9m5o+EbFYLBaLxWKxWCwW/40X7hSm3bNuRdkAAAAASUVORK5CYII=";

const paragraph = (n) => `第 ${n} 段：留白让文字呼吸，安静地读下去。`.repeat(6);
const sections = (count, paragraphs = 4) =>
  Array.from(
    { length: count },
    (_, i) => `## 第${i + 1}节\n\n${Array.from({ length: paragraphs }, (_, k) => paragraph(k + 1)).join("\n\n")}`,
  ).join("\n\n");

const active = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("#outline-items [aria-current]")].map((a) => [
      a.dataset.heading,
      a.getAttribute("aria-current"),
      a.classList.contains("active"),
    ]),
  );

// Scrolls the reader so that a heading's top is `offset` px below its top,
// as a reader's own scrolling would leave it.
const scrollToHeading = (page, id, offset = 0) =>
  page.evaluate(
    ({ id, offset }) => {
      const reader = document.getElementById("reader");
      const heading = document.getElementById(id);
      reader.scrollTop += heading.getBoundingClientRect().top - reader.getBoundingClientRect().top - offset;
    },
    { id, offset },
  );

// Where a heading's top is below the reader's top.
const headingOffset = (page, id) =>
  page.evaluate((id) => {
    const heading = document.getElementById(id);
    if (!heading) return null;
    return heading.getBoundingClientRect().top - document.getElementById("reader").getBoundingClientRect().top;
  }, id);

const waitForActive = (page, id) =>
  page.waitForFunction((id) => document.querySelector("#outline-items [aria-current]")?.dataset.heading === id, id);

describe("the section being read", () => {
  it("follows scrolling with aria-current on one outline link, and keeps it in view in the list", async () => {
    const { page, errors } = await preview.openPage({ height: 600 });
    await openLocalDocument(page, "long.md", sections(120, 1));
    await waitForActive(page, "md-第1节");
    for (const n of [40, 7, 95]) {
      await scrollToHeading(page, `md-第${n}节`, 20);
      await waitForActive(page, `md-第${n}节`);
      assert.deepEqual(await active(page), [[`md-第${n}节`, "location", true]]);
      const inList = await page.evaluate(() => {
        const list = document.getElementById("outline-items").getBoundingClientRect();
        const link = document.querySelector("#outline-items [aria-current]").getBoundingClientRect();
        return link.top >= list.top && link.bottom <= list.bottom;
      });
      assert.equal(inList, true, `the link of section ${n} is in view in the outline`);
    }
    // More than 100 px below the top, a heading is not yet the one being read.
    await scrollToHeading(page, "md-第30节", 140);
    await waitForActive(page, "md-第29节");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("marks the last heading at the bottom of the document, even when it never reaches the top", async () => {
    const { page, errors } = await preview.openPage();
    await openLocalDocument(page, "end.md", `${sections(6)}\n\n## 尾声\n\n短短一句。\n`);
    await waitForActive(page, "md-第1节");
    await page.evaluate(() => {
      const reader = document.getElementById("reader");
      reader.scrollTop = reader.scrollHeight;
    });
    await waitForActive(page, "md-尾声");
    const offset = await headingOffset(page, "md-尾声");
    assert.ok(offset > 100, `the last heading stays ${offset} px below the top`);
    assert.deepEqual(await active(page), [["md-尾声", "location", true]]);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("reading positions", () => {
  const record = (name, markdown, revision) => ({
    name,
    path: `/docs/${name}`,
    markdown,
    updatedAt: "",
    revision,
    assetBase: "",
    resourceRoot: "/docs",
    watching: true,
    error: "",
    replaceDraft: false,
    recoveryKey: "",
  });
  // Long enough to be shown progressively: its later sections come in after
  // the first screen.
  const A = sections(60);
  const B = `# 另一篇\n\n${paragraph(1)}\n`;
  const bridge = { "Reader.Current": null, "Reader.SetDirty": null, "Reader.RecoveryDrafts": [], "Reader.BackgroundMode": false };
  const show = (page, doc) => page.evaluate((d) => window.__emit("document-changed", d), doc);
  // The document is shown once its outline starts with its first heading
  // (the article may hold only the part around a restored position).
  const shown = (page, text) => page.waitForFunction((t) => document.querySelector("#outline-items a")?.textContent === t, text);

  it("puts a file back on the section it was left at, after another file and a narrower window", async () => {
    assert.ok(A.length > 24_000);
    const { page, errors } = await preview.openPage({ bridge });
    await show(page, record("a.md", A, 1));
    await shown(page, "第1节");
    await page.waitForFunction(() => !document.querySelector(".render-pending"));
    // The reader goes to section 47 through the outline.
    await page.evaluate(() => [...document.querySelectorAll("#outline-items a")].find((a) => a.textContent === "第47节").click());
    await page.waitForSelector("#md-第47节");
    await scrollToHeading(page, "md-第47节", 30);
    // Scrolled a little further by the reader: the heading stays the anchor.
    await page.mouse.move(500, 400);
    await page.mouse.wheel(0, 10);
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("nolu-positions") ?? "{}")["/docs/a.md"]);
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem("nolu-positions"))["/docs/a.md"]);
    assert.equal(saved.anchor, "md-第47节");
    const left = await headingOffset(page, "md-第47节");
    assert.ok(Math.abs(saved.offset - left) <= 1, `offset ${saved.offset} against ${left}`);

    await show(page, record("b.md", B, 2));
    await shown(page, "另一篇");
    // The text wraps differently now: every height above the section changes.
    await page.setViewportSize({ width: 640, height: 700 });
    await show(page, record("a.md", A, 3));
    await shown(page, "第1节");
    await page.waitForSelector("#md-第47节");
    await page.waitForFunction(() => !document.querySelector(".render-pending"));
    await waitForActive(page, "md-第47节");
    const back = await headingOffset(page, "md-第47节");
    assert.ok(Math.abs(back - left) <= 2, `section 47 is back at ${back} px, was ${left} px`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("holds a restored position while heights above it change, until the reader scrolls", async () => {
    const { page, errors } = await preview.openPage({ bridge });
    await show(page, record("c.md", sections(12), 1));
    await shown(page, "第1节");
    await scrollToHeading(page, "md-第8节", 40);
    await page.evaluate(() => window.dispatchEvent(new Event("pagehide")));
    await show(page, record("d.md", B, 2));
    await shown(page, "另一篇");
    await show(page, record("c.md", sections(12), 3));
    await shown(page, "第1节");
    assert.ok(Math.abs((await headingOffset(page, "md-第8节")) - 40) <= 2);
    // What a late picture does: a block above grows. The engine's own
    // scroll anchoring is off, as it is in engines without it.
    const grow = () =>
      page.evaluate(() => {
        document.getElementById("reader").style.overflowAnchor = "none";
        const block = document.querySelector("#markdown p");
        block.style.paddingTop = `${(parseFloat(block.style.paddingTop) || 0) + 300}px`;
        return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      });
    await grow();
    assert.ok(Math.abs((await headingOffset(page, "md-第8节")) - 40) <= 2, "held in place");
    await page.mouse.move(500, 400);
    await page.mouse.wheel(0, 120);
    await page.waitForFunction(() => Math.abs(document.getElementById("md-第8节").getBoundingClientRect().top - document.getElementById("reader").getBoundingClientRect().top - 40) > 60);
    const moved = await headingOffset(page, "md-第8节");
    await grow();
    assert.ok(Math.abs((await headingOffset(page, "md-第8节")) - (moved + 300)) <= 2, "left alone once the reader scrolled");
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("the image viewer", () => {

  it("opens on a picture, keeps Tab inside, toggles the size and gives focus back when it closes", async () => {
    const { page, errors } = await preview.openPage();
    await openLocalDocument(page, "pictures.md", `# 图\n\n![小图](${PNG})\n\n[![链接里的图](${PNG})](https://example.com/)\n`);
    await page.waitForFunction(() => [...document.querySelectorAll("#markdown img")].every((img) => img.complete && img.naturalWidth > 0));
    const viewer = () =>
      page.$eval("dialog.image-viewer", (d) => ({
        open: d.open,
        label: d.getAttribute("aria-label"),
        zoom: d.querySelector("[data-zoom]").textContent,
        original: d.classList.contains("original-size"),
        src: d.querySelector("img").getAttribute("src"),
        alt: d.querySelector("img").alt,
        focusInside: d.contains(document.activeElement),
      }));
    await page.click('#markdown img[alt="小图"]');
    let state = await viewer();
    assert.deepEqual(state, { open: true, label: "图片预览", zoom: "原始尺寸", original: false, src: PNG, alt: "小图", focusInside: true });
    // Fitted to the window, a small picture keeps its own size.
    assert.deepEqual(
      await page.$eval("dialog.image-viewer img", (img) => [img.getBoundingClientRect().width, img.naturalWidth]),
      [40, 40],
    );
    for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      assert.equal((await viewer()).focusInside, true, `focus stays inside after ${key}`);
    }
    await page.click("dialog.image-viewer [data-zoom]");
    state = await viewer();
    assert.deepEqual([state.zoom, state.original], ["适应窗口", true]);
    await page.click("dialog.image-viewer [data-zoom]");
    state = await viewer();
    assert.deepEqual([state.zoom, state.original], ["原始尺寸", false]);

    await page.keyboard.press("Escape");
    state = await viewer();
    assert.deepEqual([state.open, state.src], [false, null]);
    const onPicture = () => page.evaluate(() => document.activeElement?.getAttribute("alt"));
    assert.equal(await onPicture(), "小图");

    // Enter on the focused picture opens it; a click on the backdrop closes.
    await page.keyboard.press("Enter");
    assert.equal((await viewer()).open, true);
    await page.mouse.click(6, 6);
    assert.equal((await viewer()).open, false);
    assert.equal(await onPicture(), "小图");

    // A picture inside a link is the link's.
    await page.evaluate(() => {
      window.__followed = 0;
      document.querySelector("#markdown a img").closest("a").addEventListener("click", (e) => {
        e.preventDefault();
        window.__followed += 1;
      });
    });
    await page.click('#markdown img[alt="链接里的图"]');
    assert.equal((await viewer()).open, false);
    assert.equal(await page.evaluate(() => window.__followed), 1);
    assert.notEqual(await focusedId(page), null);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("focus mode", () => {
  it("hides the outline, keeps the viewer's Escape to the viewer, and is left by Escape or the exit button", async () => {
    const { page, errors } = await preview.openPage();
    await openLocalDocument(page, "focus.md", `# 专注\n\n![小图](${PNG})\n\n${paragraph(1)}\n`);
    await page.waitForFunction(() => document.querySelector("#markdown img")?.naturalWidth > 0);
    const look = () =>
      page.evaluate(() => ({
        focus: document.getElementById("app").classList.contains("focus-mode"),
        pressed: document.getElementById("focus-toggle").getAttribute("aria-pressed"),
        exit: !document.getElementById("focus-exit").hidden,
        outline: !document.getElementById("outline").hidden,
        viewer: document.querySelector("dialog.image-viewer").open,
      }));
    assert.deepEqual(await look(), { focus: false, pressed: "false", exit: false, outline: true, viewer: false });
    await page.keyboard.press("Control+Shift+F");
    assert.deepEqual(await look(), { focus: true, pressed: "true", exit: true, outline: false, viewer: false });
    await page.click("#markdown img");
    assert.equal((await look()).viewer, true);
    await page.keyboard.press("Escape");
    assert.deepEqual(await look(), { focus: true, pressed: "true", exit: true, outline: false, viewer: false });
    await page.keyboard.press("Escape");
    assert.deepEqual(await look(), { focus: false, pressed: "false", exit: false, outline: true, viewer: false });
    await page.keyboard.press("Control+Shift+F");
    await page.click("#focus-exit");
    assert.deepEqual(await look(), { focus: false, pressed: "false", exit: false, outline: true, viewer: false });
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("where a link goes", () => {
  const LINKS = [
    // link text, what the status bar tells
    ["网页", "https://example.com/a?b=1"],
    ["邮件", "mailto:someone@example.com"],
    ["另一篇", "笔记/第 2 篇.md#开头"],
    ["附件", "files/report.pdf"],
    ["跳到第2节", "本文内跳转：第2节"],
    ["脚注", "本文内跳转：第2节"],
  ];
  const TEXT = `# 链接

[网页](https://example.com/a?b=1) [邮件](mailto:someone@example.com) [另一篇](./%E7%AC%94%E8%AE%B0/%E7%AC%AC%202%20%E7%AF%87.md#开头) [附件](files/report.pdf) [跳到第2节](#第2节) [脚注](#md-第2节)

${sections(2, 1)}
`;
  const statusText = (page) => page.$eval("#status-text", (element) => [element.textContent, element.title]);

  it("shows the target of the link under the pointer or in focus, and gives the status back after", async () => {
    const { page, errors } = await preview.openPage();
    await openLocalDocument(page, "links.md", TEXT);
    const shown = await statusText(page);
    const [status] = shown;
    assert.equal(status, "浏览器文件快照 · 保存会下载副本");
    const link = (name) => page.locator("#markdown a", { hasText: name });

    const hovered = [];
    for (const [name] of LINKS) {
      await link(name).hover();
      hovered.push([name, ...(await statusText(page))]);
    }
    assert.deepEqual(
      hovered,
      LINKS.map(([name, told]) => [name, told, told]),
    );
    await page.mouse.move(5, 300);
    assert.equal((await statusText(page))[0], status);

    // Focus tells the same, and the pointer over another link wins while
    // it is there.
    await link("附件").focus();
    assert.equal((await statusText(page))[0], "files/report.pdf");
    await link("网页").hover();
    assert.equal((await statusText(page))[0], "https://example.com/a?b=1");
    await page.mouse.move(5, 300);
    assert.equal((await statusText(page))[0], "files/report.pdf");
    await page.keyboard.press("Shift+Tab");
    assert.equal((await statusText(page))[0], "笔记/第 2 篇.md#开头");
    await page.$eval("#markdown a", () => document.activeElement.blur());
    assert.deepEqual(await statusText(page), shown);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
