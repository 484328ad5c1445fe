// The built page in Chromium from a static server, in browser preview mode or
// with a stand-in for the app's script bridge, for tests that drive it like a
// user.
import { launch } from "./chromium.mjs";
import { serve } from "./static-server.mjs";

const DIST = new URL("../../dist", import.meta.url).pathname;

// A stand-in for the window shell's bridge: answers calls from a table,
// records them, and lets the test emit backend events. The table stays
// changeable as window.__answers; an answer { $reject: message } fails the
// call, and { $hold: true } keeps it waiting until the test calls
// window.__release(name, answer) (or __release(name, { $reject })).
export function installFakeBridge(answers) {
  const handlers = new Map();
  const held = new Map();
  window.__answers = answers;
  window.__calls = [];
  window.__emit = (name, payload) => (handlers.get(name) ?? []).forEach((h) => h(payload));
  window.__held = (name) => (held.get(name) ?? []).length;
  window.__release = (name, answer) => {
    const settle = (held.get(name) ?? []).shift();
    if (!settle) throw new Error(`no ${name} call is waiting`);
    settle(answer);
  };
  const answer = (value, resolve, reject) => {
    if (value && typeof value === "object" && "$reject" in value) reject(new Error(value.$reject));
    else resolve(value);
  };
  window.__noluBridge = {
    insets: { top: 0, left: 0, right: 0, bottom: 0 },
    call(name, args) {
      window.__calls.push([name, ...args]);
      const table = window.__answers;
      if (!Object.hasOwn(table, name)) return Promise.reject(new Error(`unknown operation ${name}`));
      return new Promise((resolve, reject) => {
        const value = table[name];
        if (value && typeof value === "object" && value.$hold) {
          if (!held.has(name)) held.set(name, []);
          held.get(name).push((later) => answer(later, resolve, reject));
        } else {
          answer(value, resolve, reject);
        }
      });
    },
    on(name, handler) {
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(handler);
      return () => handlers.set(name, handlers.get(name).filter((h) => h !== handler));
    },
  };
}

export async function startPreview() {
  const server = await serve(DIST);
  const browser = await launch();
  return {
    // bridge: the answers of the bridge stand-in, or false for browser
    // preview mode. Page errors are collected in `errors`.
    // before: a script run in the page before its own.
    async openPage({ width = 1000, height = 760, bridge = false, before = null } = {}) {
      const page = await browser.context.newPage();
      await page.setViewportSize({ width, height });
      const errors = [];
      page.on("pageerror", (error) => errors.push(error.message));
      if (bridge) await page.addInitScript(installFakeBridge, bridge);
      if (before) await page.addInitScript(before);
      await page.goto(server.url);
      await page.waitForSelector(".toolbar");
      return { page, errors };
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Opens a Markdown file through the page's file input, as the picker would.
export async function openLocalDocument(page, name, text) {
  await page.setInputFiles("#file-input", {
    name,
    mimeType: "text/markdown",
    buffer: Buffer.from(text),
  });
  await page.waitForSelector("#document-shell:not([hidden])");
}

// A document as the backend publishes it, for pages with the bridge's
// stand-in; fields given replace the defaults.
export const publishedDocument = (fields = {}) => ({
  name: "notes.md",
  path: "/home/me/notes.md",
  markdown: "",
  updatedAt: "2026-12-01T10:00:00+08:00",
  revision: 3,
  assetBase: "localasset://localhost/TOKEN/",
  resourceRoot: "/home/me",
  watching: true,
  error: "",
  replaceDraft: false,
  recoveryKey: "KEY",
  ...fields,
});

export const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? "");
