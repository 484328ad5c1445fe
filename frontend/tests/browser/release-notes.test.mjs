// The built release notes page (notes.html) in Chromium: hostile notes render
// inert under the page's content security policy, remote pictures show as
// links and no host hears of the notes being read, clicks on their links do
// not navigate the page, and nothing reaches a bridge even when one is there.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { launch } from "./chromium.mjs";
import { installFakeBridge } from "./preview.mjs";
import { serve } from "./static-server.mjs";

const DIST = new URL("../../dist", import.meta.url).pathname;

// A host the notes name: it counts every request that reaches it.
async function remoteHost() {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    response.writeHead(404).end();
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    requests,
    close: () => new Promise((done) => server.close(done)),
  };
}

const hostile = (remote) => [
  "## 这个版本",
  "",
  `![远程图](${remote}markdown.png)`,
  "",
  `<img src="${remote}html.png" alt="HTML 图">`,
  "",
  "- 见 [发布说明](https://nolu.example/releases)",
  "- [脚本链接](javascript:window.__ran='link')",
  "",
  "<script>window.__ran = 'script'</script>",
  "<img src=\"missing.png\" onerror=\"window.__ran = 'onerror'\">",
  "<svg><image href=\"missing.png\" onerror=\"window.__ran = 'svg'\"></image></svg>",
  "<iframe srcdoc=\"<script>parent.__ran = 'frame'</script>\"></iframe>",
  "<a href=\"javascript:window.__ran='html link'\" id=\"html-link\">HTML 链接</a>",
  "<details open ontoggle=\"window.__ran = 'toggle'\"><summary>更多</summary>内容</details>",
].join("\n");

describe("the release notes page", () => {
  let server, remote, browser, page;
  const errors = [];

  before(async () => {
    server = await serve(DIST);
    remote = await remoteHost();
    browser = await launch();
    page = await browser.context.newPage();
    page.on("pageerror", (error) => errors.push(error.message));
    // A bridge as the reader's window has one, and a message handler: the
    // notes page must use neither.
    await page.addInitScript(installFakeBridge, {});
    await page.addInitScript(() => {
      window.__posted = [];
      window.webkit = { messageHandlers: { nolu: { postMessage: (m) => (window.__posted.push(m), Promise.resolve("null")) } } };
    });
    // The notes as the shell hands them in, before the page's own scripts.
    await page.addInitScript((text) => {
      window.releaseNotes = Object.freeze({ text, dark: false });
    }, hostile(remote.url));
    await page.goto(new URL("notes.html", server.url).href);
    await page.waitForSelector("#notes h2");
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    await remote?.close();
  });

  it("carries the reader page's content security policy", async () => {
    const policy = await page.evaluate(
      () => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content,
    );
    assert.match(policy, /default-src 'none'/);
    assert.match(policy, /script-src 'self'(;|$)/);
    assert.match(policy, /frame-src 'none'/);
  });

  it("shows remote pictures as links by their alt text, and loads none", async () => {
    const shown = await page.evaluate(() => ({
      pictures: document.querySelectorAll("#notes img").length,
      links: [...document.querySelectorAll('#notes a[href^="http://127.0.0.1"]')].map((a) => a.textContent),
    }));
    assert.deepEqual(shown, { pictures: 0, links: ["远程图", "HTML 图"] });
    // The policy refuses a remote picture that gets past the pipeline: the
    // request is never made.
    const loaded = await page.evaluate(
      (url) =>
        new Promise((done) => {
          const img = new Image();
          img.onload = () => done("loaded");
          img.onerror = () => done("refused");
          img.src = url;
        }),
      `${remote.url}direct.png`,
    );
    assert.equal(loaded, "refused");
    assert.deepEqual(remote.requests, []);
  });

  it("renders the heading and the web link", async () => {
    const shown = await page.evaluate(() => ({
      heading: document.querySelector("#notes h2")?.textContent,
      link: document.querySelector('#notes a[href^="https:"]')?.getAttribute("href"),
    }));
    assert.deepEqual(shown, { heading: "这个版本", link: "https://nolu.example/releases" });
  });

  it("runs nothing the notes hold, and following their script links changes nothing", async () => {
    const before = page.url();
    for (const text of ["脚本链接", "HTML 链接"]) {
      const link = page.locator("#notes").getByText(text, { exact: true });
      if (await link.count()) await link.first().click();
    }
    // Let any handler or image error that would run, run.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
    const state = await page.evaluate(() => ({
      ran: window.__ran ?? null,
      scripts: document.querySelectorAll("#notes script, #notes iframe").length,
      handlers: [...document.querySelectorAll("#notes *")].flatMap((e) =>
        [...e.attributes].filter((a) => /^on/i.test(a.name)).map((a) => `${e.localName}[${a.name}]`),
      ),
      scriptLinks: [...document.querySelectorAll("#notes [href]")]
        .map((e) => e.getAttribute("href"))
        .filter((href) => /^\s*javascript:/i.test(href)),
    }));
    assert.deepEqual(state, { ran: null, scripts: 0, handlers: [], scriptLinks: [] });
    assert.equal(page.url(), before);
    assert.deepEqual(errors, []);
  });

  it("calls no bound operation", async () => {
    assert.deepEqual(await page.evaluate(() => [window.__calls, window.__posted]), [[], []]);
  });
});
