// Links to local files that are not Markdown, in the real app: a PDF, a
// picture or a text file is offered to the desktop's default application
// after the app's question; a script or a desktop entry never reaches it,
// although a stand-in is the default for those types as well.
import assert from "node:assert/strict";
import { access, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Desktop, Session, answerPageQuestion, binary, request, waitFor, windowTitled } from "./harness.mjs";

const HANDLED = ["application/pdf", "image/png", "text/plain", "application/x-shellscript", "application/x-desktop"];

describe("links to other local files", { timeout: 180_000 }, () => {
  let desktop, driver, session, launched;

  const opened = async () => (await readFile(launched, "utf8")).split("\n").filter(Boolean);

  const clickLink = async (href) => {
    const [link] = await session.findAll(`#markdown a[href="${href}"]`);
    assert.ok(link, `the link ${href}`);
    await session.click(link);
  };

  const toast = () =>
    session.execute(`const t = document.getElementById("toast"); return (t && !t.hidden && t.textContent) || false;`);

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    launched = await desktop.catchOpenedFiles(HANDLED);
    driver = await desktop.startDriver();
    await writeFile(path.join(desktop.docs, "report.pdf"), "%PDF-1.4\n");
    await writeFile(path.join(desktop.docs, "chart.png"), "");
    await writeFile(path.join(desktop.docs, "read me.txt"), "text\n");
    await writeFile(path.join(desktop.docs, "run.sh"), "#!/bin/sh\ntouch pwned\n", { mode: 0o755 });
    await writeFile(path.join(desktop.docs, "start.desktop"), "[Desktop Entry]\nType=Application\nExec=true\n");
    const file = await desktop.writeDocument(
      "links.md",
      "# 附件\n\n[报告](report.pdf) [图表](chart.png) [说明](read%20me.txt) [脚本](run.sh) [入口](start.desktop)\n",
    );
    session = await Session.create(driver.url, [file]);
    await waitFor(async () => (await session.pageText()).includes("入口"), { what: "the document" });
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  it("asks with the file's name, then hands an allowed file to the default application", async () => {
    await clickLink("report.pdf");
    await windowTitled(desktop, "静笺");
    assert.equal(await request("GET", `${session.base}/alert/text`), "用默认应用打开“report.pdf”？");
    await answerPageQuestion(desktop, true);
    await waitFor(async () => (await opened()).length === 1, { what: "the PDF handed to its application" });
    assert.deepEqual(await opened(), [path.join(desktop.docs, "report.pdf")]);
  });

  it("a declined question opens nothing", async () => {
    await clickLink("chart.png");
    await answerPageQuestion(desktop, false);
    // The next accepted file is handed over after the declined one would have been.
    await clickLink("read%20me.txt");
    await windowTitled(desktop, "静笺");
    assert.equal(await request("GET", `${session.base}/alert/text`), "用默认应用打开“read me.txt”？");
    await answerPageQuestion(desktop, true);
    await waitFor(async () => (await opened()).length === 2, { what: "the text file handed to its application" });
    assert.deepEqual(await opened(), [path.join(desktop.docs, "report.pdf"), path.join(desktop.docs, "read me.txt")]);
  });

  for (const href of ["run.sh", "start.desktop"]) {
    it(`${href} is refused without a question`, async () => {
      await session.execute(`document.getElementById("toast").hidden = true;`);
      await clickLink(href);
      assert.equal(await waitFor(toast, { what: "the refusal" }), "不支持此链接类型");
      assert.ok(!(await desktop.appWindows()).some((w) => w.title === "静笺"), "no question was asked");
      assert.equal((await opened()).length, 2);
    });
  }
});
