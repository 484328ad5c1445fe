// The end-to-end harness: a private X display (Xvfb), a private session bus
// (so single-instance works as on a desktop), private XDG directories, the real
// binary, WebKitWebDriver sessions, and xdotool for what only the window
// system can see. Every process it starts is stopped by stop().
import { execFile, spawn } from "node:child_process";
import { mkdir, mkdtemp, readFile, readdir, rename, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const binary = process.env.NOLU_BINARY ?? path.join(repoRoot, "build/release/nolu");
export const artifacts = path.join(repoRoot, "build/e2e");

// The window title the backend gives a shown document.
export const titleFor = (name) => `${name} — 静笺`;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls check() until it returns a value other than undefined/false, or fails
// with the last value seen once the time is up.
export async function waitFor(check, { timeout = 10_000, interval = 100, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last !== undefined && last !== false) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}; last: ${last instanceof Error ? last.stack : JSON.stringify(last)}`);
    }
    await sleep(interval);
  }
}

// The app's window with that title, once it shows.
export function windowTitled(desktop, title, { timeout = 30_000 } = {}) {
  return waitFor(async () => (await desktop.appWindows()).find((w) => w.title === title), {
    timeout,
    what: `a window titled “${title}”`,
  });
}

// Types text into the focused window as a keyboard would. A character the
// keyboard map lacks is entered the way GTK's input method takes a code
// point (Ctrl+Shift+U, its hexadecimal digits, space): xdotool's own way maps
// it onto a spare key for a moment, and a program slow to read the new map
// gets another character or none.
export async function typeText(desktop, text, delay = 30) {
  for (const part of text.match(/[\t\n\x20-\x7e]+|[^\t\n\x20-\x7e]/gu) ?? []) {
    if (/^[\t\n\x20-\x7e]/.test(part)) {
      await desktop.run("xdotool", ["type", "--delay", String(delay), part]);
    } else {
      await desktop.run("xdotool", ["key", "ctrl+shift+u"]);
      await desktop.run("xdotool", ["type", "--delay", String(delay), part.codePointAt(0).toString(16)]);
      await desktop.run("xdotool", ["key", "space"]);
    }
  }
}

// Keys pressed and text typed into a window through the X server, as a
// user's reach it (and GTK before the page).
export function keysTo(desktop, window) {
  const xdotool = (...args) => desktop.run("xdotool", args);
  return {
    press: async (...keys) => {
      await xdotool("windowfocus", "--sync", window.id);
      await xdotool("key", "--clearmodifiers", ...keys);
    },
    type: async (text) => {
      await xdotool("windowfocus", "--sync", window.id);
      await typeText(desktop, text);
    },
  };
}

// Whether one of the desktop's recovery drafts has a text that passes the
// check. The page writes its draft half a second after the last edit, so a
// draft holding what was typed shows that every key has reached the page:
// keys still on their way to a busy page come after a shortcut the window
// handles itself.
export async function draftHolds(desktop, check) {
  const drafts = path.join(desktop.config, "Nolu", "recovery");
  const names = await readdir(drafts).catch(() => []);
  const texts = await Promise.all(
    names.map((name) =>
      readFile(path.join(drafts, name), "utf8")
        .then((file) => JSON.parse(file).markdown)
        .catch(() => null),
    ),
  );
  return texts.some((text) => typeof text === "string" && check(text));
}

// The title of the question about unsaved edits.
export const unsavedQuestion = "有尚未保存的更改";

// Makes the app's document dirty the way a user does: Ctrl+E (the menu's
// "切换编辑与预览", which puts the caret in the editor) and typing. The keys
// wait until the page has drawn the document, so that its handlers are in
// place. Returns once the title carries the unsaved mark.
export async function typeInto(desktop, window, name, text) {
  await waitFor(
    async () =>
      Number(
        await desktop.run("import", ["-window", window.id, "-crop", "600x120+240+80", "+repage", "-format", "%k", "info:"]),
      ) > 1,
    { timeout: 20_000, what: "the document to be drawn" },
  );
  await desktop.run("xdotool", ["windowfocus", "--sync", window.id]);
  await desktop.run("xdotool", ["key", "ctrl+e"]);
  await sleep(300);
  await typeText(desktop, text, 20);
  return windowTitled(desktop, `• ${titleFor(name)}`, { timeout: 30_000 });
}

// Answers the question about unsaved edits with keys (Escape: 取消; Tab,
// Return: 放弃更改; Tab, Tab, Return: 保存) and waits for it to close.
export async function answerQuestion(desktop, keys, { screenshot } = {}) {
  const dialog = await windowTitled(desktop, unsavedQuestion, { timeout: 30_000 });
  if (screenshot) await desktop.screenshot(screenshot);
  await desktop.run("xdotool", ["windowfocus", "--sync", dialog.id]);
  await desktop.run("xdotool", ["key", ...keys]);
  await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === dialog.id), {
    what: "the question to close",
  });
}

// Answers the page's own question (its confirm), which the app shows as its
// message box titled 静笺: the action's button (Tab, Return) or 取消 (Escape).
// WebDriver's alert commands can read the question but not answer it.
export async function answerPageQuestion(desktop, accept) {
  const dialog = await windowTitled(desktop, "静笺", { timeout: 30_000 });
  await desktop.run("xdotool", ["windowfocus", "--sync", dialog.id]);
  await desktop.run("xdotool", ["key", ...(accept ? ["Tab", "Return"] : ["Escape"])]);
  await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === dialog.id), {
    what: "the page's question to close",
  });
}

// Answers the app's open or save dialog with a path typed into its location
// entry, pressing Return until the dialog has gone (the entry's completion
// may take the first Return).
export async function answerFileDialog(desktop, title, typed) {
  const xdotool = (...args) => desktop.run("xdotool", args);
  const dialog = await windowTitled(desktop, title);
  await xdotool("windowfocus", "--sync", dialog.id);
  await xdotool("key", title.startsWith("打开") ? "ctrl+l" : "ctrl+a");
  await typeText(desktop, typed, 20);
  for (let i = 0; i < 3 && (await desktop.appWindows()).some((w) => w.id === dialog.id); ++i) {
    await sleep(300);
    await xdotool("key", "Return");
    await sleep(700);
  }
  return dialog;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Reads the first line a child writes to one of its pipes.
function firstLine(stream, what, timeout = 10_000) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`no ${what} within ${timeout} ms`)), timeout);
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end).trim());
      }
    });
    stream.on("end", () => {
      clearTimeout(timer);
      reject(new Error(`${what}: stream ended before a line`));
    });
  });
}

export class Desktop {
  constructor() {
    this.children = [];
    this.env = null;
    this.root = null;
  }

  // firstStart: the app finds no preferences, as on a new machine, and turns
  // background mode on; otherwise it is off, so closing the window quits.
  static async start({ firstStart = false } = {}) {
    const desktop = new Desktop();
    try {
      await desktop.#start(firstStart);
    } catch (error) {
      await desktop.stop();
      throw error;
    }
    return desktop;
  }

  async #start(firstStart) {
    this.root = await mkdtemp(path.join(tmpdir(), "nolu-e2e-"));
    const dirs = {};
    for (const name of ["config", "data", "cache", "runtime", "docs"]) {
      dirs[name] = path.join(this.root, name);
      await mkdir(dirs[name], { mode: 0o700 });
    }
    this.docs = dirs.docs;
    this.config = dirs.config;
    if (!firstStart) {
      await mkdir(path.join(dirs.config, "Nolu"), { mode: 0o700 });
      await writeFile(path.join(dirs.config, "Nolu", "preferences.json"), '{"background":false}');
    }

    // Everything started from here on, the session bus and the services it
    // starts (the accessibility bus among them) included, lives in the
    // private folders: two desktops at a time must not share a socket.
    this.env = {
      PATH: process.env.PATH,
      HOME: this.root,
      LANG: "C.UTF-8",
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      XDG_RUNTIME_DIR: dirs.runtime,
      GDK_BACKEND: "x11",
      NO_AT_BRIDGE: "1",
    };

    // Xvfb picks a free display itself and reports it on fd 3. -noreset: by
    // default the server resets whenever its last client leaves (every
    // xdotool call while no app runs), and an app connecting during a reset
    // fails to open the display.
    const xvfb = this.#spawn("Xvfb", ["-displayfd", "3", "-noreset", "-screen", "0", "1280x900x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
    });
    this.env.DISPLAY = `:${await firstLine(xvfb.stdio[3], "Xvfb display number")}`;

    const bus = this.#spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    this.env.DBUS_SESSION_BUS_ADDRESS = await firstLine(bus.stdout, "session bus address");
  }

  // Starts a child in a process group of its own, so stop() ends it with
  // everything it started (the driver's browser, WebKit's helper processes).
  #spawn(command, args, options = {}) {
    const child = spawn(command, args, { detached: true, env: this.env ?? process.env, ...options });
    child.exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
    child.on("error", () => {});
    this.children.push(child);
    return child;
  }

  // Runs the app directly, as a user's launcher would.
  launch(args) {
    const child = this.#spawn(binary, args, { stdio: ["ignore", "pipe", "pipe"] });
    child.output = "";
    child.stdout.setEncoding("utf8").on("data", (d) => (child.output += d));
    child.stderr.setEncoding("utf8").on("data", (d) => (child.output += d));
    return child;
  }

  spawnTool(command, args, options = {}) {
    return this.#spawn(command, args, options);
  }

  run(command, args, { timeout = 10_000 } = {}) {
    return new Promise((resolve, reject) => {
      execFile(command, args, { env: this.env, timeout, maxBuffer: 64 * 1024 * 1024 }, (error, stdout, stderr) => {
        if (error) reject(new Error(`${command} ${args.join(" ")}: ${error.message}\n${stderr}`));
        else resolve(stdout);
      });
    });
  }

  // Stands in for the system's browser and mail program: every URL of these
  // schemes that the app hands to the system is appended as a line to the
  // returned file, and nothing opens. Call before the app starts.
  catchExternalLinks() {
    const types = ["http", "https", "mailto", "javascript", "vbscript", "data", "file"].map(
      (scheme) => `x-scheme-handler/${scheme}`,
    );
    return this.#standIn("links", "%u", types);
  }

  // Stands in for the default application of these file types: the path of
  // every file the app hands to it is appended as a line to the returned
  // file. Call before the app starts.
  catchOpenedFiles(types) {
    return this.#standIn("files", "%f", types);
  }

  // One desktop entry, the default for the types, that records its argument.
  async #standIn(name, field, types) {
    const log = path.join(this.root, `launched-${name}.txt`);
    await writeFile(log, "");
    const script = path.join(this.root, `catch-${name}.sh`);
    await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
    const applications = path.join(this.env.XDG_DATA_HOME, "applications");
    await mkdir(applications, { recursive: true });
    const entry = `nolu-e2e-${name}.desktop`;
    await writeFile(
      path.join(applications, entry),
      `[Desktop Entry]\nType=Application\nName=Stand-in ${name}\nExec=${script} ${field}\nNoDisplay=true\nMimeType=${types.join(";")};\n`,
    );
    const list = path.join(this.env.XDG_CONFIG_HOME, "mimeapps.list");
    const before = await readFile(list, "utf8").catch(() => "[Default Applications]\n");
    await writeFile(list, `${before}${types.map((type) => `${type}=${entry}`).join("\n")}\n`);
    return log;
  }

  async writeDocument(name, text) {
    const file = path.join(this.docs, name);
    await writeFile(file, text);
    return file;
  }

  // Saves the way many editors do: a new file renamed over the old one.
  async renameSave(file, text) {
    const temp = path.join(path.dirname(file), `.${path.basename(file)}.swp-${process.pid}`);
    await writeFile(temp, text);
    await rename(temp, file);
  }

  // The app's mapped windows with their titles. GTK keeps a 1×1 helper window
  // off screen during drags; it is no window of the app's.
  async appWindows() {
    let ids;
    try {
      ids = (await this.run("xdotool", ["search", "--onlyvisible", "--class", "nolu"])).split(/\s+/).filter(Boolean);
    } catch {
      return []; // xdotool fails when nothing matches
    }
    const windows = [];
    for (const id of ids) {
      try {
        const geometry = await this.run("xdotool", ["getwindowgeometry", "--shell", id]);
        const width = Number(/WIDTH=(\d+)/.exec(geometry)?.[1] ?? 0);
        const height = Number(/HEIGHT=(\d+)/.exec(geometry)?.[1] ?? 0);
        if (width <= 1 || height <= 1) continue;
        const title = (await this.run("xdotool", ["getwindowname", id])).replace(/\n$/, "");
        windows.push({ id, title, width, height });
      } catch {
        // The window went away between the search and the question.
      }
    }
    return windows;
  }

  async screenshot(name) {
    await mkdir(artifacts, { recursive: true });
    const file = path.join(artifacts, name);
    await this.run("import", ["-window", "root", file]);
    return file;
  }

  async startDriver() {
    const port = await freePort();
    const driver = this.#spawn("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", "ignore", "inherit"] });
    const url = `http://127.0.0.1:${port}`;
    await waitFor(async () => (await fetch(`${url}/status`)).ok, { timeout: 10_000, what: "WebKitWebDriver" });
    return { url, process: driver };
  }

  // Ends the children newest first, so the apps go before the display and
  // the bus they use.
  async stop() {
    const children = this.children.reverse();
    this.children = [];
    for (const child of children) {
      if (child.exitCode === null && child.signalCode === null) {
        signalGroup(child, "SIGTERM");
        await Promise.race([child.exited, sleep(5_000)]);
      }
      // What it started may outlive it.
      signalGroup(child, "SIGKILL");
    }
    if (this.root) await rm(this.root, { recursive: true, force: true });
  }
}

function signalGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // The group is gone already.
  }
}

// A WebDriver session on the real app, started by WebKitWebDriver.
export class Session {
  constructor(driverUrl, id) {
    this.base = `${driverUrl}/session/${id}`;
  }

  // program: another executable of the app than the one under test (a copy
  // laid out as a bundle, for instance).
  static async create(driverUrl, args, { program = binary } = {}) {
    const body = {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary: program, args: ["--automation", ...args] },
          // A navigation the app refuses would otherwise hang until the
          // default page-load timeout.
          timeouts: { pageLoad: 3000 },
        },
      },
    };
    const answer = await request("POST", `${driverUrl}/session`, body, 60_000);
    return new Session(driverUrl, answer.sessionId);
  }

  execute(script, args = []) {
    return request("POST", `${this.base}/execute/sync`, { script, args });
  }

  // The script gets a callback as its last argument.
  executeAsync(script, args = []) {
    return request("POST", `${this.base}/execute/async`, { script, args });
  }

  // Calls a bound operation through the page's bridge: { value } or, for a
  // failure, { error } with its text. The answer crosses WebDriver inside an
  // array: WebKitWebDriver takes a bare object with an "error" key for a
  // failure of the script itself.
  async bridgeCall(name, args = []) {
    const [answer] = await this.executeAsync(
      `const [name, args, done] = arguments;
      __noluBridge.call(name, args).then((value) => done([{ value }]), (e) => done([{ error: e.message }]));`,
      [name, args],
    );
    return answer;
  }

  url() {
    return request("GET", `${this.base}/url`);
  }

  pageText() {
    return this.execute("return document.body ? document.body.innerText : ''");
  }

  // The elements matching a CSS selector, as WebDriver references.
  findAll(selector) {
    return request("POST", `${this.base}/elements`, { using: "css selector", value: selector });
  }

  // A real pointer click, as a user's: WebDriver scrolls the element into
  // view and clicks its centre.
  click(element) {
    return request("POST", `${this.base}/element/${Object.values(element)[0]}/click`, {});
  }

  async delete() {
    try {
      await request("DELETE", this.base, undefined, 10_000);
    } catch {
      // The app may already be gone; the desktop stops what is left.
    }
  }
}

// One WebDriver command; throws with the driver's error.
export async function request(method, url, body, timeout = 20_000) {
  const response = await fetch(url, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeout),
  });
  const answer = await response.json();
  if (!response.ok || answer?.value?.error) {
    throw new Error(`WebDriver ${method} ${url}: ${answer?.value?.error} ${answer?.value?.message ?? ""}`);
  }
  return answer.value;
}

// Builds one of the small C programs in tests/e2e that play another party
// for a test (a drag source, a tray host, a window manager's close), against
// the pkg-config packages it uses; returns the program's path.
export async function buildHelper(desktop, name, packages) {
  const output = path.join(desktop.root, name);
  const source = path.join(repoRoot, "tests/e2e", `${name}.c`);
  const flags = (await desktop.run("pkg-config", ["--cflags", "--libs", ...packages])).trim().split(/\s+/);
  await desktop.run("cc", ["-O1", "-o", output, source, ...flags], { timeout: 60_000 });
  return output;
}

// Builds the drag source the drop test drags from: a small GTK program, since
// a file drag needs a second X client speaking XDND.
export const buildDragSource = (desktop) => buildHelper(desktop, "drag_source", ["gtk+-3.0"]);
