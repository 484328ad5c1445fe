// The page reaches the backend only through the generated client, and names
// only operations and events that the backend's table holds.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import * as client from "../../../src/bridge/client.generated.js";

const SRC = join(dirname(fileURLToPath(import.meta.url)), "../../../src");
const CLIENT = "bridge/client.generated.js";

function sources(dir = SRC) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return name.endsWith(".js") ? [[relative(SRC, path), readFileSync(path, "utf8")]] : [];
  });
}

const pageSources = sources().filter(([name]) => name !== CLIENT);

// Every "<object>.<member>" of a name imported from the client, per file.
function membersUsed(object, alias = object) {
  const used = [];
  for (const [name, text] of pageSources) {
    const imported = new RegExp(`import\\s*{[^}]*\\b${object}\\b(\\s+as\\s+(\\w+))?[^}]*}\\s*from\\s*"[./]*bridge/client\\.generated\\.js"`).exec(text);
    if (!imported) continue;
    const local = imported[2] ?? alias;
    for (const match of text.matchAll(new RegExp(`\\b${local}\\.(\\w+)`, "g"))) used.push([name, match[1]]);
  }
  return used;
}

describe("the page's use of the bridge", () => {
  it("names only Reader operations the table holds", () => {
    const used = membersUsed("Reader");
    expect(used.length).toBeGreaterThan(10);
    const unknown = used.filter(([, member]) => typeof client.Reader[member] !== "function");
    expect(unknown).toEqual([]);
  });

  it("names only window controls the table holds", () => {
    const used = membersUsed("window");
    expect(used.map(([, member]) => member)).toContain("toggleMaximize");
    const unknown = used.filter(([, member]) => typeof client.window[member] !== "function");
    expect(unknown).toEqual([]);
  });

  it("calls nothing past the client: no operation by name, no direct use of the bridge", () => {
    const bypassing = pageSources.filter(([, text]) =>
      /"(Reader|Window)\.[A-Z]|__noluBridge\s*(\?\.|\.)\s*(call|on)\b|from\s+"[./]*backend\.js"/.test(text),
    );
    expect(bypassing.map(([name]) => name)).toEqual([]);
  });

  it("subscribes only to the events the table names", () => {
    const events = Object.entries(client).filter(([, value]) => value?.on && value?.once && value?.name);
    expect(events.map(([, e]) => e.name).sort()).toEqual(["document-changed", "menu-command", "notice", "save-requested", "tray-availability"]);
    const subscribed = pageSources.flatMap(([, text]) => [...text.matchAll(/\b(\w+)\.on\(/g)].map((m) => m[1]));
    for (const [constant] of events) expect(subscribed).toContain(constant);
  });

  it("sends the update operations across the bridge like every other", async () => {
    const calls = [];
    globalThis.__noluBridge = { call: (...args) => (calls.push(args), Promise.resolve(true)), on: () => () => {} };
    try {
      await client.Reader.updateStatus();
      await client.Reader.setAutomaticUpdatesCheck(false);
      await client.Reader.checkForUpdates();
      await client.Reader.save("text", 3, false);
      expect(calls).toEqual([
        ["Reader.UpdateStatus", []],
        ["Reader.SetAutomaticUpdatesCheck", [false]],
        ["Reader.CheckForUpdates", []],
        ["Reader.Save", ["text", 3, false]],
      ]);
    } finally {
      delete globalThis.__noluBridge;
    }
    expect(client.hasBridge()).toBe(false);
  });
});
