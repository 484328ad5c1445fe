// Showing the document in its folder from the real app: through the file
// manager's D-Bus interface when one runs on the session bus, else by opening
// the folder with the system's default program for folders.
import assert from "node:assert/strict";
import { access, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Desktop, Session, binary, repoRoot, sleep, titleFor, waitFor } from "./harness.mjs";

async function buildFileManager(desktop) {
  const output = path.join(desktop.root, "file_manager");
  const source = path.join(repoRoot, "tests/e2e/file_manager.c");
  const flags = (await desktop.run("pkg-config", ["--cflags", "--libs", "gio-2.0"])).trim().split(/\s+/);
  await desktop.run("cc", ["-O1", "-o", output, source, ...flags], { timeout: 60_000 });
  return output;
}

// Makes a logging script the default program for folders; returns its log.
async function catchOpenedFolders(desktop) {
  const log = path.join(desktop.root, "opened-folders.txt");
  await writeFile(log, "");
  const script = path.join(desktop.root, "catch-folder.sh");
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const applications = path.join(desktop.env.XDG_DATA_HOME, "applications");
  await mkdir(applications, { recursive: true });
  await writeFile(
    path.join(applications, "nolu-e2e-folders.desktop"),
    `[Desktop Entry]\nType=Application\nName=Folder catcher\nExec=${script} %u\nNoDisplay=true\nMimeType=inode/directory;\n`,
  );
  await writeFile(
    path.join(desktop.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\ninode/directory=nolu-e2e-folders.desktop\n",
  );
  return log;
}

describe("showing the document in its folder", { timeout: 180_000 }, () => {
  let desktop, driver, session, file, folderLog;
  let said = ""; // what the stand-in file manager printed
  const lines = async (log) => (await readFile(log, "utf8")).split("\n").filter(Boolean);

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    folderLog = await catchOpenedFolders(desktop);
    driver = await desktop.startDriver();
    file = await desktop.writeDocument("shown here.md", "# 在这里\n");
    session = await Session.create(driver.url, [file]);
    await waitFor(async () => (await desktop.appWindows()).some((w) => w.title === titleFor("shown here.md")), {
      what: "the document's window",
    });
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  it("opens the containing folder when no file manager answers on the bus", async () => {
    assert.deepEqual(await session.bridgeCall("Reader.RevealFile"), { value: null });
    const opened = await waitFor(async () => (await lines(folderLog))[0], { what: "the folder to be opened" });
    // The launcher may hand a local folder over as a path or as a URI.
    const folder = opened.startsWith("/") ? opened : decodeURIComponent(new URL(opened).pathname);
    assert.equal(folder.replace(/\/$/, ""), desktop.docs);
  });

  it("asks the file manager to show the file, selected, when one runs", async () => {
    const manager = desktop.spawnTool(await buildFileManager(desktop), [], { stdio: ["ignore", "pipe", "inherit"] });
    manager.stdout.setEncoding("utf8").on("data", (d) => (said += d));
    await waitFor(() => said.includes("ready"), { what: "the file manager on the bus" });
    const foldersBefore = (await lines(folderLog)).length;

    assert.deepEqual(await session.bridgeCall("Reader.RevealFile"), { value: null });
    const shown = await waitFor(() => /^show (.+)$/m.exec(said)?.[1], { what: "ShowItems" });
    assert.equal(decodeURIComponent(new URL(shown).pathname), file);
    await sleep(500);
    assert.equal((await lines(folderLog)).length, foldersBefore, "no folder opened besides");
  });

  it("answers with the file system's error once the file is gone, showing nothing", async () => {
    await rm(file);
    const before = [said, await lines(folderLog)];
    const answer = await session.bridgeCall("Reader.RevealFile");
    assert.equal(answer.error, "文件不存在");
    await sleep(500);
    assert.deepEqual([said, await lines(folderLog)], before);
  });

  it("asks for a document once none is open", async () => {
    assert.deepEqual(await session.bridgeCall("Reader.Reset", [""]), { value: true });
    assert.deepEqual(await session.bridgeCall("Reader.RevealFile"), { error: "请先保存或打开本地文档" });
  });
});
