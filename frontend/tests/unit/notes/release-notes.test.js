// The update window's release notes page: notes from an unsigned feed go
// through the documents' pipeline and sanitiser, hostile markup stays inert,
// remote pictures become links and never load, only web and mail links keep
// their default action, and the page has no way to the Reader's operations.
import { readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { showReleaseNotes } from "../../../src/notes/notes.js";

const SRC = join(dirname(fileURLToPath(import.meta.url)), "../../../src");

function article() {
  document.body.innerHTML = '<article id="notes" class="markdown"></article>';
  return document.getElementById("notes");
}

// Everything in the article a browser could run or follow out of the page.
function activeParts(root) {
  const found = [];
  for (const element of root.querySelectorAll("*")) {
    const tag = element.localName;
    if (["script", "iframe", "frame", "object", "embed", "form", "meta", "base", "link"].includes(tag)) found.push(tag);
    for (const { name, value } of element.attributes) {
      if (/^on/i.test(name)) found.push(`${tag}[${name}]`);
      if (["href", "src", "xlink:href", "action", "formaction"].includes(name) && /^\s*(javascript|vbscript|data:text\/html)/i.test(value)) {
        found.push(`${tag}[${name}=${value}]`);
      }
    }
  }
  return found;
}

afterEach(() => {
  document.body.replaceChildren();
  delete document.documentElement.dataset.theme;
});

describe("release notes", () => {
  it("renders the Markdown: a heading and a web link", async () => {
    const notes = article();
    await showReleaseNotes(document, "## 这个版本\n\n- 见 [发布说明](https://nolu.example/releases)\n");
    expect(notes.querySelector("h2")?.textContent).toBe("这个版本");
    const link = notes.querySelector("a");
    expect(link.getAttribute("href")).toBe("https://nolu.example/releases");
    expect(link.textContent).toBe("发布说明");
  });

  it.each([
    ["a script element", "# 新版本\n\n<script>globalThis.ran = true</script>\n", "新版本"],
    ["an image's error handler", '<img src="missing.png" onerror="globalThis.ran = true">\n\n正文', "正文"],
    ["a javascript: link", "[点这里](javascript:globalThis.ran=true)", "点这里"],
    ["a javascript: link in HTML", '<a href="javascript:globalThis.ran=true" onclick="globalThis.ran=true">点这里</a>', "点这里"],
    ["an SVG with a load handler", '<svg onload="globalThis.ran = true"><a xlink:href="javascript:1"><text>图</text></a></svg>\n\n正文', "正文"],
    ["a frame, a form and a meta refresh", '<iframe src="https://evil.example"></iframe><form action="https://evil.example"><button>发送</button></form><meta http-equiv="refresh" content="0;url=https://evil.example">\n\n正文', "正文"],
    ["a data: HTML link", "[看](data:text/html,<script>globalThis.ran=true</script>)", "看"],
  ])("leaves %s inert", async (_, text, kept) => {
    const notes = article();
    await showReleaseNotes(document, text);
    expect(activeParts(notes)).toEqual([]);
    expect(notes.textContent).toContain(kept);
    expect(globalThis.ran).toBeUndefined();
  });

  it.each([
    ["https://nolu.example/releases", false],
    ["http://nolu.example/", false],
    ["mailto:team@nolu.example", false],
    ["#这个版本", true],
    ["other.md", true],
    ["file:///etc/passwd", true],
    ["nolu://localhost/index.html", true],
    ["localasset://localhost/x/y.png", true],
  ])("a click on a link to %s is stopped: %s", async (href, stopped) => {
    const notes = article();
    await showReleaseNotes(document, "placeholder");
    // Set after rendering, so the sanitiser's verdict on the scheme does not
    // decide this case: the click handler must stop it on its own.
    notes.innerHTML = `<p><a href="${href}" target="_blank"><span>链接</span></a></p>`;
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    notes.querySelector("span").dispatchEvent(click);
    expect(click.defaultPrevented).toBe(stopped);
    // A link that may leave opens no new browsing context: the shell decides.
    if (!stopped) expect(notes.querySelector("a").hasAttribute("target")).toBe(false);
  });

  // Every picture element that ever entered the article, as it entered.
  function watchPictures(root) {
    const seen = [];
    const collect = (records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.nodeType !== 1) continue;
          for (const img of [node, ...node.querySelectorAll("*")].filter((e) => e.localName === "img")) {
            seen.push(img.getAttribute("src"));
          }
        }
      }
    };
    const observer = new MutationObserver(collect);
    observer.observe(root, { childList: true, subtree: true });
    return () => {
      collect(observer.takeRecords());
      observer.disconnect();
      return seen;
    };
  }

  it.each([
    ["a Markdown picture", "![架构图](https://nolu.example/a.png)", [{ href: "https://nolu.example/a.png", text: "架构图", title: null }]],
    ["a picture without alt text", "![](http://nolu.example/b.png)", [{ href: "http://nolu.example/b.png", text: "http://nolu.example/b.png", title: null }]],
    ["an HTML picture with a title", '<img src=" HTTPS://nolu.example/c.png" alt="截图" title="说明">', [{ href: "HTTPS://nolu.example/c.png", text: "截图", title: "说明" }]],
    ["a picture by reference", "![图][r]\n\n[r]: https://nolu.example/d.png", [{ href: "https://nolu.example/d.png", text: "图", title: null }]],
    ["a badge inside a link", "[![构建](https://badge.example/b.svg)](https://nolu.example/ci)", [{ href: "https://nolu.example/ci", text: "构建", title: null }]],
  ])("shows %s as a link by its alt text and loads nothing", async (_, text, links) => {
    const notes = article();
    const pictures = watchPictures(notes);
    await showReleaseNotes(document, `正文\n\n${text}\n`);
    expect(pictures()).toEqual([]);
    expect(notes.querySelectorAll("img")).toHaveLength(0);
    const shown = [...notes.querySelectorAll("a")].map((a) => ({ href: a.getAttribute("href"), text: a.textContent, title: a.getAttribute("title") }));
    expect(shown).toEqual(links);
    // The link leaves like any other web link: through the shell, on a click.
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    notes.querySelector("a").dispatchEvent(click);
    expect(click.defaultPrevented).toBe(false);
  });

  it("keeps pictures written into the notes themselves", async () => {
    const notes = article();
    const pixel = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
    await showReleaseNotes(document, `![点](${pixel})`);
    expect([...notes.querySelectorAll("img")].map((img) => img.getAttribute("src"))).toEqual([pixel]);
    expect(notes.querySelectorAll("a")).toHaveLength(0);
  });

  it("changes nothing for documents, whose remote pictures load", async () => {
    const { render } = await import("../../../src/markdown/render.js");
    const notes = article();
    await render("![架构图](https://nolu.example/a.png)", notes, "").done;
    expect([...notes.querySelectorAll("img")].map((img) => [img.getAttribute("src"), img.getAttribute("alt")])).toEqual([
      ["https://nolu.example/a.png", "架构图"],
    ]);
  });

  it("follows the window's light or dark appearance", async () => {
    article();
    await showReleaseNotes(document, "x", { dark: true });
    expect(document.documentElement.dataset.theme).toBe("dark");
    await showReleaseNotes(document, "x", { dark: false });
    expect(document.documentElement.dataset.theme).toBe("light");
  });
});

describe("the notes page and the bridge", () => {
  let bridge, handler;

  beforeEach(() => {
    // Each case loads the page's entry afresh.
    vi.resetModules();
    bridge = { call: vi.fn(async () => null) };
    handler = { postMessage: vi.fn(async () => "null") };
    globalThis.__noluBridge = bridge;
    globalThis.webkit = { messageHandlers: { nolu: handler } };
  });

  afterEach(() => {
    delete globalThis.__noluBridge;
    delete globalThis.webkit;
    delete globalThis.releaseNotes;
    delete globalThis.setReleaseNotesAppearance;
  });

  // The page's own modules, followed through their relative imports (an
  // asset's query, as in "icon.svg?url", is the bundler's, not the file's).
  function moduleGraph(entry) {
    const seen = new Map();
    const visit = (path) => {
      const file = path.replace(/\?[^/]*$/, "");
      if (seen.has(file)) return;
      const text = readFileSync(file, "utf8");
      seen.set(file, text);
      if (!file.endsWith(".js")) return;
      for (const [, specifier] of text.matchAll(/(?:import|export)\s*(?:[^"'`;]*?\sfrom\s*)?["']([^"']+)["']/g)) {
        if (specifier.startsWith(".")) visit(resolve(dirname(file), specifier));
      }
      for (const [, specifier] of text.matchAll(/import\(\s*["']([^"']+)["']\s*\)/g)) {
        if (specifier.startsWith(".")) visit(resolve(dirname(file), specifier));
      }
    };
    visit(join(SRC, entry));
    return seen;
  }

  it("reaches no module that calls the backend", () => {
    const graph = moduleGraph("notes/main.js");
    const names = [...graph.keys()].map((file) => relative(SRC, file));
    // The graph is the real one: the pipeline is in it.
    expect(names).toEqual(expect.arrayContaining(["notes/notes.js", "markdown/render.js", "markdown/sanitize.js"]));
    expect(names.filter((name) => name.startsWith("bridge/"))).toEqual([]);
    const calling = [...graph].filter(([, text]) => /__noluBridge|messageHandlers/.test(text)).map(([file]) => relative(SRC, file));
    expect(calling).toEqual([]);
    // The reader's entry, for contrast, does reach the client.
    expect([...moduleGraph("app/main.js").keys()].map((file) => relative(SRC, file))).toContain("bridge/client.generated.js");
  });

  it("shows nothing without notes from the shell", async () => {
    const notes = article();
    expect(await (await import("../../../src/notes/main.js")).shown).toBeNull();
    expect(notes.childElementCount).toBe(0);
  });

  it("calls nothing on a bridge that is there, whatever the notes hold", async () => {
    article();
    // As the shell gives them, before the page's module runs.
    globalThis.releaseNotes = {
      text: '# 标题\n\n[网页](https://nolu.example/) [本地](other.md) <img src="x" onerror="__noluBridge.call(\'Reader.Open\', [])">',
      dark: false,
    };
    await (await import("../../../src/notes/main.js")).shown;
    for (const link of document.querySelectorAll("a")) {
      link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    }
    expect(document.querySelector("h1")?.textContent).toBe("标题");
    expect(bridge.call).not.toHaveBeenCalled();
    expect(handler.postMessage).not.toHaveBeenCalled();
  });

  it("starts in the appearance the shell gives it and follows its changes", async () => {
    article();
    globalThis.releaseNotes = { text: "# 标题", dark: true };
    await (await import("../../../src/notes/main.js")).shown;
    expect(document.documentElement.dataset.theme).toBe("dark");
    globalThis.setReleaseNotesAppearance(false);
    expect(document.documentElement.dataset.theme).toBe("light");
    globalThis.setReleaseNotesAppearance(true);
    expect(document.documentElement.dataset.theme).toBe("dark");
    globalThis.setReleaseNotesAppearance(false);
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(document.querySelector("h1")?.textContent).toBe("标题");
  });
});
