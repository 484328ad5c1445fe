// Recovery drafts in the real app: a draft written before the process is
// killed outright is offered again, text intact, by the next start; edits
// survive the end of the page's own process.
import assert from "node:assert/strict";
import { access, readFile, stat } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Desktop, Session, binary, keysTo, titleFor, typeInto, waitFor, windowTitled } from "./harness.mjs";

const call = (session, name, args) => session.bridgeCall(name, args);

describe("recovery drafts across a crash", { timeout: 180_000 }, () => {
  let desktop, driver, session;

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    driver = await desktop.startDriver();
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  const draftFile = (key) => path.join(desktop.env.XDG_CONFIG_HOME, "Nolu", "recovery", `${key}.json`);
  const draftText = async (key) => JSON.parse(await readFile(draftFile(key), "utf8")).markdown;

  it("takes the unsaved edits back when the page's process ends, and saves them", async () => {
    const doc = await desktop.writeDocument("crash.md", "# Before\n");
    session = await Session.create(driver.url, [doc]);
    const window = await windowTitled(desktop, titleFor("crash.md"));
    await typeInto(desktop, window, "crash.md", "Typed ");
    const { value: key } = await call(session, "Reader.RecoveryKey");
    await waitFor(async () => (await draftText(key)).startsWith("Typed "), { what: "the draft of the edits" });

    // The page's process ends, and with it the WebDriver session; the window
    // loads the page again, which writes the draft anew once it has taken
    // the edits back.
    const before = JSON.parse(await readFile(draftFile(key), "utf8")).updatedAt;
    const pid = Number((await desktop.run("xdotool", ["getwindowpid", window.id])).trim());
    const web = (await desktop.run("pgrep", ["-P", String(pid), "-f", "WebKitWebProcess"])).trim().split("\n").map(Number);
    assert.equal(web.length, 1, "the app has one page process");
    process.kill(web[0], "SIGKILL");
    const again = await waitFor(
      async () => {
        const draft = JSON.parse(await readFile(draftFile(key), "utf8"));
        return draft.updatedAt !== before && draft;
      },
      { timeout: 30_000, what: "the page to write the draft again" },
    );
    assert.equal(again.markdown, "Typed # Before\n");
    assert.ok((await desktop.appWindows()).some((w) => w.title === `• ${titleFor("crash.md")}`));

    // Saved with the keys: the edits reach the file and the draft goes.
    const keys = keysTo(desktop, window);
    await keys.press("ctrl+s");
    await waitFor(async () => (await readFile(doc, "utf8")) === "Typed # Before\n", { what: "the edits saved" });
    await waitFor(async () => !(await access(draftFile(key)).then(() => true, () => false)), { what: "the draft to go" });
    await keys.press("ctrl+q");
    await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === window.id), { what: "the app to quit" });
    await session.delete();
    session = undefined;
  });

  it("lists the draft that SyncRecovery wrote before SIGKILL, and restores its text", async () => {
    const doc = await desktop.writeDocument("draft.md", "# Original\n");
    session = await Session.create(driver.url, [doc]);
    const window = await windowTitled(desktop, titleFor("draft.md"));
    await waitFor(async () => (await call(session, "Reader.Current")).value?.path === doc, { what: "the document" });

    const { value: key } = await call(session, "Reader.RecoveryKey");
    assert.match(key, /^[A-Z2-7]{26}$/);
    // Line endings, characters the draft file escapes, and more than one
    // write's worth of text.
    const text = `# Edited 编辑\r\n\n<b>&amp;</b> \u2028 \u2029 "quoted" \\ tab\t\n${"长文本 ".repeat(40_000)}\n`;
    assert.deepEqual(await call(session, "Reader.SyncRecovery", [key, "draft.md", text, true]), { value: null });
    const file = draftFile(key);
    const stored = JSON.parse(await readFile(file, "utf8"));
    assert.equal(stored.markdown, text);
    assert.equal((await stat(file)).mode & 0o777, 0o600);

    // The process ends without any of its own clean-up.
    const pid = Number((await desktop.run("xdotool", ["getwindowpid", window.id])).trim());
    assert.ok(pid > 0, "the window names its process");
    process.kill(pid, "SIGKILL");
    await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === window.id), {
      what: "the killed app's window to go",
    });
    await session.delete();
    session = undefined;

    session = await Session.create(driver.url, []);
    const { value: drafts } = await waitFor(async () => {
      const answer = await call(session, "Reader.RecoveryDrafts");
      return answer.value && answer;
    }, { what: "the list of drafts" });
    assert.deepEqual(drafts, [
      { id: key, name: "draft.md", originalPath: doc, markdown: "", updatedAt: stored.updatedAt, error: "" },
    ]);

    const restored = await call(session, "Reader.RestoreRecovery", [key]);
    assert.equal(restored.error, undefined);
    assert.equal(restored.value.markdown, text);
    assert.equal(restored.value.id, key);
    assert.equal((await call(session, "Reader.RecoveryKey")).value, key);
  });
});
