// Updating the real app from a signed feed: a release copy laid out as
// Nolu.app in a folder of its own, trusting the key pair the build made for
// this test and looking for its feed on loopback, where this test serves it.
// A package whose bytes do not match its signature is refused and leaves the
// bundle as it was; the genuine one is installed, and "立即重新启动" starts
// the new bundle in place of the running program.
//
// The copies are built by `make test-e2e` (target update_e2e_bundles) into
// build/release/e2e-update/{old,new}/Nolu.app.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { access, cp, lstat, mkdir, readFile, readdir, readlink, stat, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { packageUpdate } from "../../scripts/package-update.mjs";
import { Desktop, Session, binary, sleep, waitFor, windowTitled } from "./harness.mjs";

const build = path.dirname(binary);
const settingsFile = path.join(build, "tests/e2e/update/update-settings.json");
const bundleOf = (kind) => path.join(build, "e2e-update", kind, "Nolu.app");

const notes = "## 这个版本\n\n- 更快地打开大文件\n- 见 [发布说明](https://nolu.example/releases)\n";

// Every name below the bundle with its kind, mode and content (or link
// target), hashed in name order.
async function treeHash(root) {
  const hash = createHash("sha256");
  const walk = async (dir) => {
    for (const name of (await readdir(dir)).sort()) {
      const file = path.join(dir, name);
      const info = await lstat(file);
      hash.update(`${path.relative(root, file)}\0${info.mode}\0`);
      if (info.isSymbolicLink()) hash.update(await readlink(file));
      else if (info.isDirectory()) await walk(file);
      else hash.update(await readFile(file));
      hash.update("\0");
    }
  };
  await walk(root);
  return hash.digest("hex");
}

// The centre of the pixels of the notes' link colour (the light theme's
// accent) inside the window right of the icon's column, in screen
// coordinates; none while there are none. Plain text has no such colour:
// only rendered links do.
async function linkPoint(desktop, windowId) {
  const geometry = await desktop.run("xdotool", ["getwindowgeometry", "--shell", windowId]);
  const [x, y, width, height] = ["X", "Y", "WIDTH", "HEIGHT"].map((key) =>
    Number(new RegExp(`${key}=(\\d+)`).exec(geometry)[1]),
  );
  const pixels = await new Promise((resolve, reject) =>
    execFile(
      "import",
      ["-window", "root", "-crop", `${width}x${height}+${x}+${y}`, "-depth", "8", "rgb:-"],
      { env: desktop.env, encoding: "buffer", maxBuffer: 64 << 20 },
      (error, stdout) => (error ? reject(error) : resolve(stdout)),
    ),
  );
  let count = 0, sumX = 0, sumY = 0;
  for (let i = 0; i + 2 < pixels.length; i += 3) {
    // The link's green (#3e6c54), as thin strokes of a CJK face draw it:
    // mixed with the light background, green still leads red and blue.
    const [red, green, blue] = [pixels[i], pixels[i + 1], pixels[i + 2]];
    if (green - red < 25 || green - blue < 10 || (i / 3) % width < 100) continue;
    ++count;
    sumX += (i / 3) % width;
    sumY += Math.floor(i / 3 / width);
  }
  return count > 20 ? { x: x + Math.round(sumX / count), y: y + Math.round(sumY / count) } : undefined;
}

// What the update host would serve: the feed and the packages, replaceable
// between cases; every request's path is kept.
function startHost(port) {
  const files = new Map();
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    const body = files.get(request.url);
    if (!body) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-length": body.length }).end(body);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => resolve({ server, files, requests }));
  });
}

describe("updating the real app from a signed feed", { timeout: 300_000 }, () => {
  let desktop, driver, session, host, settings, place, app, executable, feedPath, packagePath, links;

  before(async () => {
    settings = JSON.parse(await readFile(settingsFile, "utf8"));
    await access(bundleOf("old"));
    await access(bundleOf("new"));
    desktop = await Desktop.start();
    // Without a stored check, an automatic one would run 10 seconds after
    // start; a check just now keeps the schedule out of the way of the checks
    // this test asks for.
    await writeFile(
      path.join(desktop.config, "Nolu", "updater.json"),
      JSON.stringify({ lastCheck: new Date().toISOString().replace(/\.\d+Z$/, "Z") }),
    );

    place = path.join(desktop.root, "Applications");
    await mkdir(place);
    app = path.join(place, "Nolu.app");
    await cp(bundleOf("old"), app, { recursive: true, preserveTimestamps: true });
    executable = path.join(app, "Contents/MacOS/nolu");

    const base = new URL(settings.url);
    const made = packageUpdate({
      app: bundleOf("new"),
      key: settings.secretKey,
      baseUrl: settings.url,
      out: path.join(desktop.root, "published"),
      notes,
      date: "2026-12-17T05:00:00Z",
    });
    feedPath = `${base.pathname}/update-linux-amd64.json`;
    packagePath = new URL(made.feed.url).pathname;
    host = await startHost(Number(base.port));
    host.files.set(feedPath, await readFile(made.feedFile));
    host.genuine = await readFile(made.archive);

    links = await desktop.catchExternalLinks();
    driver = await desktop.startDriver();
    session = await Session.create(driver.url, [], { program: executable });
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
    host?.server.close();
  });

  // The update window once it shows the offer: release notes make it wide.
  const offered = () =>
    waitFor(async () => (await desktop.appWindows()).find((w) => w.title === "软件更新" && w.width >= 620), {
      timeout: 20_000,
      what: "the update window offering the new version",
    });

  const leftovers = async () => (await readdir(place)).filter((name) => name !== "Nolu.app");

  it("reports this copy as configured and able to update itself", async () => {
    const status = (await session.bridgeCall("Reader.UpdateStatus")).value;
    assert.equal(status.version, (await readFile(path.join(app, "Contents/version"), "utf8")).trim());
    assert.equal(status.configured, true);
    assert.equal(status.enabled, true);
  });

  it("shows the release notes rendered, and their web link goes to the system's browser", async (t) => {
    assert.deepEqual(await session.bridgeCall("Reader.CheckForUpdates"), { value: null });
    const window = await offered();
    const point = await waitFor(() => linkPoint(desktop, window.id), {
      timeout: 20_000,
      what: "the notes' link drawn in the update window",
    });
    t.diagnostic(`screenshot: ${await desktop.screenshot("update-notes.png")}`);
    await desktop.run("xdotool", ["mousemove", "--sync", String(point.x), String(point.y), "click", "1"]);
    await waitFor(async () => (await readFile(links, "utf8")).includes("https://nolu.example/releases\n"), {
      what: "the link handed to the system",
    });
    // "稍后提醒我" ends the job; nothing was downloaded.
    await desktop.run("xdotool", ["windowfocus", "--sync", window.id]);
    await desktop.run("xdotool", ["key", "Escape"]);
    await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === window.id), {
      what: "the offer to be put off",
    });
    assert.ok(!host.requests.includes(packagePath));
    assert.equal((await readFile(links, "utf8")).trim(), "https://nolu.example/releases");
  });

  it("refuses a package whose bytes do not match its signature and leaves the bundle as it was", async (t) => {
    const tampered = Buffer.from(host.genuine);
    tampered[tampered.length >> 1] ^= 0x01;
    host.files.set(packagePath, tampered);
    const before = await treeHash(app);

    assert.deepEqual(await session.bridgeCall("Reader.CheckForUpdates"), { value: null });
    const window = await offered();
    t.diagnostic(`screenshot: ${await desktop.screenshot("update-available.png")}`);
    await desktop.run("xdotool", ["windowfocus", "--sync", window.id]);
    await desktop.run("xdotool", ["key", "Return"]);

    // The package is fetched, refused, and its work folder removed; the
    // window stays open on the error, which is narrow again.
    await waitFor(
      async () =>
        host.requests.includes(packagePath) &&
        (await leftovers()).length === 0 &&
        (await desktop.appWindows()).some((w) => w.id === window.id && w.width < 620),
      { timeout: 30_000, what: "the refused package's error" },
    );
    t.diagnostic(`screenshot: ${await desktop.screenshot("update-refused.png")}`);
    assert.equal(await treeHash(app), before);
    await desktop.run("xdotool", ["windowfocus", "--sync", window.id]);
    await desktop.run("xdotool", ["key", "Escape"]);
    await waitFor(async () => !(await desktop.appWindows()).some((w) => w.id === window.id), {
      what: "the error to be dismissed",
    });
  });

  it("installs the signed package and relaunches into the new version", async (t) => {
    host.files.set(packagePath, host.genuine);
    host.requests.length = 0;
    const main = (await desktop.appWindows()).find((w) => w.title !== "软件更新");
    assert.ok(main, "the main window");
    const pid = Number((await desktop.run("xdotool", ["getwindowpid", main.id])).trim());
    const oldVersion = (await readFile(path.join(app, "Contents/version"), "utf8")).trim();
    const newVersion = (await readFile(path.join(bundleOf("new"), "Contents/version"), "utf8")).trim();
    assert.notEqual(newVersion, oldVersion);
    assert.equal(await readlink(`/proc/${pid}/exe`), executable);

    assert.deepEqual(await session.bridgeCall("Reader.CheckForUpdates"), { value: null });
    const window = await offered();
    await desktop.run("xdotool", ["windowfocus", "--sync", window.id]);
    await desktop.run("xdotool", ["key", "Return"]);

    // The new bundle has taken the old one's place; the running program is
    // still the old one, whose file is gone.
    await waitFor(
      async () => (await readFile(path.join(app, "Contents/version"), "utf8")).trim() === newVersion,
      { timeout: 30_000, what: "the new bundle in place" },
    );
    assert.equal(await treeHash(app), await treeHash(bundleOf("new")));
    // The kernel follows the old bundle to where the exchange put it (the
    // update's work folder), or to the side where the file system cannot
    // exchange; either way it is gone.
    assert.match(
      await readlink(`/proc/${pid}/exe`),
      /\/(\.Nolu\.app\.update-[^/]+\/app\/Nolu\.app|\.Nolu\.app\.old-\d+)\/Contents\/MacOS\/nolu \(deleted\)$/,
    );
    assert.deepEqual(await leftovers(), []);

    // The ready view: its default button restarts. Return is pressed again
    // while the installing view may still be up (it has no button Return
    // could press).
    for (let i = 0; i < 10 && (await desktop.appWindows()).some((w) => w.id === window.id); ++i) {
      t.diagnostic(`screenshot: ${await desktop.screenshot("update-ready.png")}`);
      await desktop.run("xdotool", ["windowfocus", "--sync", window.id]).catch(() => {});
      await desktop.run("xdotool", ["key", "Return"]);
      await sleep(1000);
    }

    // The same process now runs the new bundle's program, and shows a window
    // (the old program's windows went with its exec; X may give the new one
    // the same id).
    const relaunched = await waitFor(
      async () => {
        const exe = await readlink(`/proc/${pid}/exe`);
        const windows = await desktop.appWindows();
        const shown = windows.find((w) => w.title === main.title);
        if (exe !== executable || !shown) throw new Error(JSON.stringify({ exe, windows }));
        return { exe, shown };
      },
      { timeout: 30_000, what: "the new version's window" },
    );
    t.diagnostic(`screenshot: ${await desktop.screenshot("update-relaunched.png")}`);
    assert.equal(Number((await desktop.run("xdotool", ["getwindowpid", relaunched.shown.id])).trim()), pid);
    const running = await stat(`/proc/${pid}/exe`);
    const installed = await stat(executable);
    assert.deepEqual([running.dev, running.ino], [installed.dev, installed.ino]);
    assert.match(await desktop.run(executable, ["--version"]), new RegExp(`\\b${newVersion.replaceAll(".", "\\.")}\\b`));
    assert.deepEqual(await leftovers(), []);
  });
});
