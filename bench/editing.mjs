// Editing in the real app (release build, WebKitGTK under Xvfb): generated
// documents of 10 KiB to 8 MiB are opened and edited as a user would. Printed:
// the time from the edit button's click until the editor holds the caret,
// and, for 20 characters typed by xdotool 30 ms apart at the end of the
// text, the time from the last key until the editor holds them all and until
// the preview shows them; then the app's PSS while editing against reading.
//
//   node bench/editing.mjs [--sizes=10,100,1024,8192]
import { Desktop, Session, request, sleep } from "../tests/e2e/harness.mjs";
import { generateDocument } from "../frontend/bench/documents.mjs";
import { SETTLED, appProcesses, pssMiB, strayWebProcessesGone } from "./app-probes.mjs";

const KIB = 1024;
const args = new Map(process.argv.slice(2).map((arg) => arg.replace(/^--/, "").split("=")));
const SIZES = (args.get("sizes") ?? "10,100,1024,8192").split(",").map(Number);
const label = (kib) => (kib >= KIB ? `${kib / KIB} MiB` : `${kib} KiB`);
const LIMIT_BYTES = 8 * KIB * KIB;
const TYPED = "quietkeystrokes12345";

const webdriver = (method, url, body, timeout = 600_000) => request(method, url, body, timeout);

// In the page: clicks the edit button and answers, in ms of the page's
// clock, when the editor holds the caret.
const ENTER_EDITING = `
  const done = arguments[arguments.length - 1];
  const at = performance.now();
  document.getElementById("edit-toggle").click();
  (function wait() {
    const view = document.getElementById("editor")?.cmTile?.root?.view;
    if (!view || !view.hasFocus) return setTimeout(wait, 5);
    requestAnimationFrame(() => done(performance.now() - at));
  })();`;

// In the page: records, on the system's clock, when the editor's text and
// the preview's hold the typed text.
const WATCH_TYPING = `
  const [typed] = arguments;
  const view = document.getElementById("editor").cmTile.root.view;
  const article = document.getElementById("markdown");
  const seen = (window.__typing = { editor: null, preview: null });
  (function poll() {
    if (seen.editor === null && view.state.doc.sliceString(view.state.doc.length - typed.length) === typed) seen.editor = Date.now();
    // The article's last block in the page (the gap for blocks out of the
    // page is not one).
    const last = [...article.children].filter((element) => !element.classList.contains("article-gap")).at(-1);
    if (seen.preview === null && last?.textContent.includes(typed)) seen.preview = Date.now();
    if (seen.editor === null || seen.preview === null) requestAnimationFrame(poll);
  })();
  return true;`;

async function measure(desktop, driver, kib) {
  const text = generateDocument(Math.min(kib * KIB, LIMIT_BYTES - 4 * KIB), 1);
  const file = await desktop.writeDocument(`editing-${kib}.md`, text);
  const session = await Session.create(driver.url, [file]);
  try {
    await webdriver("POST", `${session.base}/timeouts`, { script: 900_000 });
    await webdriver("POST", `${session.base}/execute/async`, { script: SETTLED, args: [] }, 960_000);
    const processes = await appProcesses();
    if (processes && !(await strayWebProcessesGone(processes.tree))) console.error("web processes of an earlier run were still there: PSS is too low");
    const reading = processes ? await pssMiB(processes.tree) : null;
    const enter = await webdriver("POST", `${session.base}/execute/async`, { script: ENTER_EDITING, args: [] });
    await session.execute(
      'const v = document.getElementById("editor").cmTile.root.view; v.dispatch({ selection: { anchor: v.state.doc.length }, scrollIntoView: true }); return null;',
    );
    await sleep(1500);
    const [main] = await desktop.appWindows();
    await desktop.run("xdotool", ["windowfocus", "--sync", main.id]);
    await session.execute(WATCH_TYPING, [TYPED]);
    await desktop.run("xdotool", ["type", "--delay", "30", TYPED]);
    const lastKey = Date.now();
    let seen = null;
    for (let tries = 0; tries < 600; tries++) {
      seen = await session.execute("return window.__typing");
      if (seen.editor !== null && seen.preview !== null) break;
      await sleep(100);
    }
    await sleep(1000);
    const editing = processes ? await pssMiB(processes.tree) : null;
    const after = (at) => (at === null ? null : Math.max(0, at - lastKey));
    return { enter, editor: after(seen.editor), preview: after(seen.preview), reading, editing };
  } finally {
    await session.delete();
  }
}

const ms = (value) => (value === null || value === undefined ? "–" : value.toFixed(0));

async function main() {
  const desktop = await Desktop.start();
  try {
    const driver = await desktop.startDriver();
    console.log("The real app (release build, WebKitGTK under Xvfb), editing generated documents: entering editing");
    console.log(`(click to the caret in the editor), then ${TYPED.length} characters typed by xdotool 30 ms apart at the end;`);
    console.log("times in ms after the last key; PSS of the app's processes in MiB while reading and while editing.");
    console.log("");
    console.log("| document | entering editing | editor holds the keys | preview shows them | PSS reading | PSS editing |");
    console.log("|---|---|---|---|---|---|");
    for (const kib of SIZES) {
      let row;
      try {
        const r = await measure(desktop, driver, kib);
        row = [label(kib), ms(r.enter), ms(r.editor), ms(r.preview), ms(r.reading), ms(r.editing)];
      } catch (error) {
        row = [label(kib), `error: ${error.message.slice(0, 300)}`];
      }
      console.log(`| ${row.join(" | ")} |`);
    }
  } finally {
    await desktop.stop();
  }
}

await main();
