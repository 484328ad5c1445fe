// The real app on a private X display: what a user sees after opening a file
// from the command line, saving it from another editor, dropping a file on the
// window and launching the app a second time.
import assert from "node:assert/strict";
import { access, mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Desktop, Session, answerFileDialog, binary, buildDragSource, sleep, titleFor, waitFor, windowTitled } from "./harness.mjs";

const pageRoot = "nolu://localhost/";

// Text that only the document holds, so finding it proves the page shows it.
const marker = (name) => `marker-${name}-${Math.random().toString(36).slice(2, 10)}`;

async function pageShows(session, text) {
  return waitFor(async () => (await session.pageText()).includes(text), { what: `page text “${text}”` });
}

describe("the app under WebDriver", { timeout: 180_000 }, () => {
  let desktop, driver, session, notes, recentList, letter;
  const notesText = marker("notes");

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    driver = await desktop.startDriver();
    notes = await desktop.writeDocument("notes.md", `# Notes\n\n${notesText} 静笺\n`);
    // Another program's history in the system's recent list, which the app
    // must leave alone.
    recentList = path.join(desktop.env.XDG_DATA_HOME, "recently-used.xbel");
    await mkdir(path.dirname(recentList), { recursive: true });
    letter = await desktop.writeDocument("letter.txt", "another program's file\n");
    await writeFile(recentList, otherProgramsRecentList(letter));
    session = await Session.create(driver.url, [notes]);
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  it("shows the file named on the command line, in a window titled after it", async (t) => {
    await pageShows(session, notesText);
    await windowTitled(desktop, titleFor("notes.md"));
    assert.equal(await session.url(), pageRoot);
    const shot = await desktop.screenshot("notes.png");
    t.diagnostic(`screenshot: ${shot}`);
  });

  it("follows a save by another program that renames a new file over the old one", async (t) => {
    const updated = marker("updated");
    const started = Date.now();
    await desktop.renameSave(notes, `# Notes\n\n${updated}\n`);
    await pageShows(session, updated);
    t.diagnostic(`page updated ${Date.now() - started} ms after the rename`);
    assert.ok(!(await session.pageText()).includes(notesText));
    // The file is still followed after the rename: a second save shows too.
    const again = marker("again");
    await desktop.renameSave(notes, `${again}\n`);
    await pageShows(session, again);
  });

  it("answers bridge calls with values and failures with errors carrying the text", async () => {
    const results = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const settle = (p) => p.then((value) => ({ value }), (e) => ({ error: e instanceof Error, message: e.message }));
      Promise.all([
        settle(__noluBridge.call("Reader.Current", [])),
        settle(__noluBridge.call("No.Such", [])),
        settle(__noluBridge.call("Window.IsMaximized", [])),
        settle(__noluBridge.call("Window.SetTitle", ["mine"])),
      ]).then(done);`);
    assert.equal(results[0].value.name, "notes.md");
    assert.equal(results[0].value.path, notes);
    assert.deepEqual(results[1], { error: true, message: "未知的调用：No.Such" });
    assert.equal(typeof results[2].value, "boolean");
    // The window's title is the backend's alone.
    assert.deepEqual(results[3], { error: true, message: "未知的调用：Window.SetTitle" });
    assert.deepEqual(await session.execute("return __noluBridge.insets"), { top: 0, left: 0, right: 0, bottom: 0 });
  });

  it("keeps the page on its own root: fragments and the way back stay, other targets are refused", async () => {
    await session.execute(`location.href = "nolu-e2e-unhandled://somewhere/else"; return null;`);
    await sleep(500);
    assert.equal(await session.url(), pageRoot);
    await session.execute(`location.hash = "#md-notes"; return null;`);
    await waitFor(async () => (await session.url()) === `${pageRoot}#md-notes`, { what: "the fragment" });
    // Back from the anchor to the top of the page stays in the page too.
    await session.execute(`history.back(); return null;`);
    await waitFor(async () => (await session.url()) === pageRoot, { what: "the way back" });
    await session.execute(`location.href = "nolu://localhost/other.html"; return null;`);
    await sleep(500);
    assert.equal(await session.url(), pageRoot);
  });

  it("serves the images beside the document through the asset scheme", async () => {
    // A noise image compresses badly, so WebKit reads its body in many pieces.
    await desktop.run("convert", ["-size", "300x200", "plasma:", path.join(desktop.docs, "picture.png")]);
    const load = (name) =>
      session.executeAsync(
        `const [name, done] = arguments;
        __noluBridge.call("Reader.Current", []).then((doc) => {
          const img = new Image();
          img.onload = () => done({ width: img.naturalWidth, height: img.naturalHeight });
          img.onerror = () => done({ failed: img.src });
          img.src = doc.assetBase + name;
        }, (e) => done({ failed: String(e) }));`,
        [name],
      );
    assert.deepEqual(await load("picture.png"), { width: 300, height: 200 });
    assert.ok((await load("missing.png")).failed, "a missing image fails to load");
  });

  it("records the document in the system's recent list and clears only its own entries", async () => {
    const notesUri = `file://${notes}`;
    const listed = await waitFor(
      async () => {
        const xbel = await readFile(recentList, "utf8");
        return xbel.includes(notesUri) && xbel;
      },
      { what: "the document in the recent list" },
    );
    assert.match(listed, /bookmark:application name="Nolu"/);
    await session.executeAsync(`const done = arguments[0]; __noluBridge.call("Reader.ClearRecent", []).then(done, (e) => done(e.message));`);
    const cleared = await waitFor(
      async () => {
        const xbel = await readFile(recentList, "utf8");
        return !xbel.includes(notesUri) && xbel;
      },
      { what: "the app's entry to leave the recent list" },
    );
    assert.ok(cleared.includes(`file://${letter}`), "another program's entry stays");
  });

  it("runs open dialogs and message boxes over the window while the call waits", async () => {
    const chosenText = marker("chosen");
    const chosen = await desktop.writeDocument("chosen.md", `${chosenText}\n`);
    const xdotool = (...args) => desktop.run("xdotool", args);
    const call = (name, args = []) =>
      session.executeAsync(
        `const [name, args, done] = arguments;
        __noluBridge.call(name, args).then((value) => done({ value }), (e) => done({ error: e.message }));`,
        [name, args],
      );
    const gone = (id) => waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === id), { what: "the dialog to close" });

    // The open dialog: type the path, accept; the call answers with the document.
    let answer = call("Reader.Open");
    let dialog = await answerFileDialog(desktop, "打开 Markdown", chosen);
    assert.deepEqual(await answer, { value: (await call("Reader.Current")).value });
    assert.equal((await call("Reader.Current")).value.path, chosen);
    await pageShows(session, chosenText);

    // Escape cancels: no document, no error.
    answer = call("Reader.Open");
    dialog = await windowTitled(desktop, "打开 Markdown");
    await xdotool("windowfocus", "--sync", dialog.id);
    await xdotool("key", "Escape");
    assert.deepEqual(await answer, { value: null });
    await gone(dialog.id);

    // The question about unsaved edits: Escape answers with the cancel
    // button, the second button lets the edits go.
    await call("Reader.SetDirty", [true]);
    await windowTitled(desktop, `• ${titleFor("chosen.md")}`);
    answer = call("Reader.Reset", [""]);
    dialog = await windowTitled(desktop, "有尚未保存的更改");
    await xdotool("windowfocus", "--sync", dialog.id);
    await xdotool("key", "Escape");
    assert.deepEqual(await answer, { value: false });
    await gone(dialog.id);
    answer = call("Reader.Reset", [""]);
    dialog = await windowTitled(desktop, "有尚未保存的更改");
    await xdotool("windowfocus", "--sync", dialog.id);
    await xdotool("key", "Tab", "Return");
    assert.deepEqual(await answer, { value: true });
    await call("Reader.SetDirty", [false]);
    await windowTitled(desktop, "静笺 · Nolu");
  });

  it("opens a file dropped on the window, and the page does not navigate to it", async (t) => {
    const droppedText = marker("dropped");
    const dropped = await desktop.writeDocument("dropped.md", `# Dropped\n\n${droppedText}\n`);
    const other = await desktop.writeDocument("second.md", "second file of the drop\n");
    const dragSource = await buildDragSource(desktop);

    // A real XDND drag from another X client: press on the source, move over
    // the app's window (at 0,0 on a display without a window manager), release.
    const source = desktop.spawnTool(
      dragSource,
      ["1100", "40", `file://${dropped}`, `file://${other}`],
      { stdio: ["ignore", "pipe", "inherit"] },
    );
    let sourceOutput = "";
    source.stdout.setEncoding("utf8").on("data", (d) => (sourceOutput += d));
    await waitFor(() => sourceOutput.includes("ready"), { what: "the drag source" });
    const xdotool = (...args) => desktop.run("xdotool", args);
    await xdotool("mousemove", "1180", "100");
    await xdotool("mousedown", "1");
    for (const [x, y] of [[1170, 110], [1150, 120], [1100, 150], [1000, 200], [800, 300], [600, 350], [500, 400], [490, 410]]) {
      await xdotool("mousemove", String(x), String(y));
      await sleep(100);
    }
    await sleep(300);
    await xdotool("mouseup", "1");
    await waitFor(() => sourceOutput.includes("drag-end"), { what: "the end of the drag" });
    t.diagnostic(`drag source said: ${sourceOutput.trim().replace(/\n/g, ", ")}`);

    await pageShows(session, droppedText);
    await windowTitled(desktop, titleFor("dropped.md"));
    assert.ok((await session.url()).startsWith(pageRoot), "the page stays the application page");
    assert.ok(!sourceOutput.includes("drag-failed"), "the app accepted the drop");
  });
});

// GTK drops entries older than its maximum age (30 days by default) by itself,
// so the other program's entry is dated now.
const otherProgramsRecentList = (file, now = new Date().toISOString().replace(/\.\d+Z$/, "Z")) => `<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href="file://${file}" added="${now}" modified="${now}" visited="${now}">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="text/plain"/>
        <bookmark:applications>
          <bookmark:application name="Other Editor" exec="&apos;other-editor %u&apos;" modified="${now}" count="1"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
</xbel>
`;

describe("a second launch", { timeout: 120_000 }, () => {
  let desktop;

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
  });

  after(async () => {
    await desktop?.stop();
  });

  it("hands its file to the running instance, which opens it in the same window", async () => {
    const first = await desktop.writeDocument("first.md", "first\n");
    const other = await desktop.writeDocument("other.md", "other\n");
    const running = desktop.launch([first]);
    await windowTitled(desktop, titleFor("first.md"));

    const second = desktop.launch([other]);
    const ended = await Promise.race([second.exited, sleep(15_000).then(() => "still running")]);
    assert.deepEqual(ended, { code: 0, signal: null }, `the second launch hands over and ends: ${second.output}`);
    await windowTitled(desktop, titleFor("other.md"));
    const windows = await desktop.appWindows();
    assert.equal(windows.length, 1, `one window: ${JSON.stringify(windows)}`);

    // Without files a second launch only activates the running instance.
    const third = desktop.launch([]);
    assert.deepEqual(await Promise.race([third.exited, sleep(15_000).then(() => "still running")]), {
      code: 0,
      signal: null,
    });
    assert.deepEqual((await desktop.appWindows()).map((w) => w.title), [titleFor("other.md")]);

    // A terminate request quits the app the ordinary way.
    process.kill(running.pid, "SIGTERM");
    const quit = await Promise.race([running.exited, sleep(15_000).then(() => "still running")]);
    assert.deepEqual(quit, { code: 0, signal: null }, running.output);
  });
});
