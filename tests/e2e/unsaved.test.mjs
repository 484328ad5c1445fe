// The question about unsaved edits in the real app, answered with 保存: the
// edits are written to the document's file, then what was asked goes ahead:
// the window closes and the app ends, another document opens, a new document
// starts. And a new document's first save, proposed under its heading where
// the last document was. The keys reach the GTK dialogs through xdotool.
import assert from "node:assert/strict";
import { access, mkdir, readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import {
  Desktop,
  answerQuestion,
  binary,
  buildHelper,
  draftHolds,
  sleep,
  titleFor,
  typeInto,
  waitFor,
  windowTitled,
} from "./harness.mjs";

const saveKeys = ["Tab", "Tab", "Return"];

const exitedWith = async (child) => Promise.race([child.exited, sleep(20_000).then(() => "still running")]);

const fileHolds = (file, text) =>
  waitFor(async () => (await readFile(file, "utf8")).includes(text), { timeout: 20_000, what: `the file to hold “${text}”` });

describe("保存 in the question about unsaved edits", { timeout: 180_000 }, () => {
  let desktop, closeWindow;

  before(async () => {
    await access(binary);
    // Background mode off: closing the window ends the app.
    desktop = await Desktop.start();
    closeWindow = await buildHelper(desktop, "close_window", ["x11"]);
  });

  after(async () => {
    await desktop?.stop();
  });

  // Each case starts the app on its own document and makes it dirty; ask()
  // asks the question, then() checks what went ahead after the save.
  const cases = [
    {
      name: "closing the window saves, then the app ends",
      file: "closing.md",
      ask: ({ window }) => desktop.run(closeWindow, [window.id]),
      then: async ({ app }) => assert.deepEqual(await exitedWith(app), { code: 0, signal: null }, app.output),
    },
    {
      name: "opening another document saves, then shows the other one",
      file: "opening.md",
      ask: async () => desktop.launch([await desktop.writeDocument("other.md", "# Other\n")]),
      then: async ({ app }) => {
        await windowTitled(desktop, titleFor("other.md"), { timeout: 30_000 }).catch(async (error) => {
          throw new Error(`${error.message}\nwindows: ${JSON.stringify(await desktop.appWindows())}\n${app.output}`);
        });
        assert.equal(app.exitCode, null, "the app keeps running");
      },
    },
    {
      name: "a new document saves, then starts the new document",
      file: "replacing.md",
      ask: async ({ window }) => {
        await desktop.run("xdotool", ["windowfocus", "--sync", window.id]);
        await desktop.run("xdotool", ["key", "ctrl+n"]);
      },
      then: async ({ app }) => {
        await windowTitled(desktop, "静笺 · Nolu", { timeout: 30_000 }).catch(async (error) => {
          throw new Error(`${error.message}\nwindows: ${JSON.stringify(await desktop.appWindows())}\n${app.output}`);
        });
        assert.equal(app.exitCode, null, "the app keeps running");
      },
    },
  ];

  for (const { name, file, ask, then } of cases) {
    it(name, async (t) => {
      const doc = await desktop.writeDocument(file, "# Title\n");
      const app = desktop.launch([doc]);
      const window = await typeInto(desktop, await windowTitled(desktop, titleFor(file)), file, "kept words");
      await waitFor(() => draftHolds(desktop, (text) => text.includes("kept words")), {
        timeout: 20_000,
        what: "the page to hold every key typed",
      });
      await ask({ window, app });
      const shot = `unsaved-question-${file}.png`;
      await answerQuestion(desktop, saveKeys, { screenshot: shot });
      t.diagnostic(`screenshot: build/e2e/${shot}`);
      await fileHolds(doc, "kept words");
      await then({ app });
      if (app.exitCode === null) {
        await desktop.run(closeWindow, [(await desktop.appWindows())[0].id]);
        assert.deepEqual(await exitedWith(app), { code: 0, signal: null }, app.output);
      }
    });
  }
});

describe("the first save of a new document", { timeout: 120_000 }, () => {
  let desktop;

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
  });

  after(async () => {
    await desktop?.stop();
  });

  it("proposes the first heading as the name, in the folder of the document opened last", async () => {
    await mkdir(path.join(desktop.docs, "reports"));
    const first = await desktop.writeDocument("reports/first.md", "# First\n");
    const app = desktop.launch([first]);
    const window = await windowTitled(desktop, titleFor("first.md"), { timeout: 30_000 });
    await desktop.run("xdotool", ["windowfocus", "--sync", window.id]);
    await desktop.run("xdotool", ["key", "ctrl+n"]);
    await windowTitled(desktop, "静笺 · Nolu", { timeout: 30_000 });
    // Saving waits until the page holds the whole heading, which its
    // recovery draft shows: until it does, the text is selected and typed
    // again.
    const typed = "# Weekly notes";
    const drafted = () => draftHolds(desktop, (text) => text === typed);
    let held = false;
    for (let tries = 0; tries < 3 && !held; tries++) {
      await desktop.run("xdotool", ["key", "ctrl+a"]);
      await desktop.run("xdotool", ["type", "--delay", "20", typed]);
      held = await waitFor(drafted, { timeout: 15_000, what: "the recovery draft to hold the whole heading" }).catch(() => false);
    }
    assert.ok(held, "the recovery draft holds the whole heading");
    await desktop.run("xdotool", ["key", "ctrl+s"]);
    const dialog = await windowTitled(desktop, "保存 Markdown");
    await desktop.screenshot("first-save-dialog.png");
    await desktop.run("xdotool", ["windowfocus", "--sync", dialog.id]);
    // The name entry's completion may take the first Return: Return until
    // the dialog has gone.
    for (let tries = 0; tries < 3; tries++) {
      await desktop.run("xdotool", ["key", "Return"]);
      const gone = await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === dialog.id), {
        timeout: 5_000,
        what: "the save dialog to close",
      }).catch(() => false);
      if (gone) break;
    }
    const saved = path.join(desktop.docs, "reports", "Weekly notes.md");
    await fileHolds(saved, "# Weekly notes");
    await windowTitled(desktop, titleFor("Weekly notes.md"));
    assert.equal(app.exitCode, null, "the app keeps running");
  });
});
