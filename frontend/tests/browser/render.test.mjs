// The renderer in Chromium: real layout and the libraries that load on demand.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openSession } from "../../bench/harness/session.mjs";

const diagram = (body) => `\`\`\`mermaid\n${body}\n\`\`\``;

let session;
let page;

before(async () => {
  session = await openSession();
  page = await session.page();
});

after(async () => {
  await session?.close();
});

async function renderText(text, assetBase = "") {
  return page.evaluate(([t, b]) => window.nolu.render(t, b), [text, assetBase]);
}

const renders = () => page.evaluate(() => window.nolu.diagramStats.renders);
const idle = () => page.evaluate(() => window.nolu.diagramsIdle());

async function waitForPictures(count) {
  await page.waitForFunction(
    (n) => [...document.querySelectorAll("img.mermaid-image")].filter((img) => img.complete && img.naturalWidth > 0).length >= n,
    count,
    { timeout: 120_000 },
  );
}

describe("layout", () => {
  it("source positions name each block's first element, top to bottom", async () => {
    await renderText("# One\n\nPara\n\n- a\n- b\n\n> quote\n\n| a |\n|---|\n| 1 |");
    const positions = await page.evaluate(() => window.nolu.sourcePositions());
    assert.deepEqual(
      positions.map(([, tag]) => tag),
      ["H1", "P", "UL", "BLOCKQUOTE", "DIV"],
    );
    const tops = await page.evaluate(() =>
      [...document.querySelectorAll("#markdown > *")].map((element) => element.getBoundingClientRect().top),
    );
    assert.deepEqual(tops, [...tops].sort((a, b) => a - b));
    assert.equal(await page.evaluate(() => document.querySelectorAll("#markdown .source-position").length), 0);
  });

  it("a wide table is at least 860 px wide and scrolls inside its region", async () => {
    await page.evaluate(() => {
      document.getElementById("markdown").style.width = "500px";
    });
    await renderText("| a | b | c | d | e |\n|---|---|---|---|---|\n| 2024-05-01 | 1 | 2 | 3 | 4 |");
    const sizes = await page.evaluate(() => {
      const scroller = document.querySelector(".table-scroll");
      const table = scroller.querySelector("table");
      const cell = table.querySelector("td.compact-cell");
      return {
        table: table.getBoundingClientRect().width,
        scroller: scroller.clientWidth,
        scrollWidth: scroller.scrollWidth,
        cellWrap: getComputedStyle(cell).whiteSpace,
      };
    });
    await page.evaluate(() => {
      document.getElementById("markdown").style.width = "";
    });
    assert.ok(sizes.table >= 860, `table ${sizes.table} px`);
    assert.ok(sizes.scrollWidth > sizes.scroller);
    assert.equal(sizes.cellWrap, "nowrap");
  });

  it("records the render's performance measures", async () => {
    const measured = await page.evaluate(async () => (await window.nolu.timedRender("# a\n\ntext")).measures);
    for (const name of ["nolu-lex", "nolu-html", "nolu-sanitize", "nolu-render-dom", "nolu-markdown"]) {
      assert.equal(typeof measured[name], "number", name);
    }
    assert.ok(measured["nolu-markdown"] >= measured["nolu-sanitize"]);
  });
});

describe("images", () => {
  it("out-of-scope sources make no request; resolved ones use the asset base", async () => {
    const before = session.server.requests.length;
    await renderText("![a](/probe-absolute.png) ![b](../../probe-outside.png) ![c](file:///probe.png) ![d](//127.0.0.1/probe.png)", "http://localasset.localhost/TOK/dir/");
    await page.waitForTimeout(300);
    const placeholders = await page.evaluate(() => document.querySelectorAll(".image-placeholder").length);
    assert.equal(placeholders, 4);
    assert.deepEqual(session.server.requests.slice(before).filter((url) => url.includes("probe")), []);
  });

  it("a source that fails to load turns into the load-failure placeholder", async () => {
    await renderText(`![缺失](${session.server.url}missing%20file.png)`);
    await page.waitForSelector(".image-placeholder");
    const text = await page.textContent(".image-placeholder span");
    assert.equal(text, `图片无法加载：${session.server.url}missing file.png。请检查文件是否存在或网络是否可用。`);
  });
});

describe("highlighting", () => {
  it("loads the grammar on demand and highlights; unknown languages load nothing", async () => {
    const before = session.server.requests.length;
    await renderText("```cobol\nMOVE A TO B\n```");
    await page.waitForTimeout(200);
    assert.deepEqual(session.server.requests.slice(before), []);
    await renderText("```JS\nconst answer = 42; // comment\n```");
    await page.waitForSelector("pre code.hljs .hljs-keyword");
    const colour = await page.evaluate(() => getComputedStyle(document.querySelector(".hljs-keyword")).color);
    // #855a81: the keyword colour at 4.5:1 on the light themes' code background.
    assert.equal(colour, "rgb(133, 90, 129)");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
    const dark = await page.evaluate(() => getComputedStyle(document.querySelector(".hljs-keyword")).color);
    await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
    assert.equal(dark, "rgb(197, 163, 193)");
  });
});

describe("math", () => {
  it("typesets with KaTeX's fonts; definitions stay in their formula", async () => {
    await renderText("$\\def\\x{1}\\x$ and $\\x$\n\n$$\n\\frac{a}{b}\n$$");
    await page.evaluate(() => window.nolu.mathDone());
    const result = await page.evaluate(() => {
      const [first, second] = document.querySelectorAll("#markdown p > span");
      return {
        first: first.className,
        second: second.className,
        secondText: second.textContent,
        title: second.title,
        display: !!document.querySelector(".math-display .katex-display"),
        font: getComputedStyle(document.querySelector(".katex")).fontFamily,
      };
    });
    assert.equal(result.first, "");
    assert.match(result.second, /math-error/);
    assert.equal(result.secondText, "\\x");
    assert.equal(result.title, "公式无法解析，已保留源码");
    assert.ok(result.display);
    assert.match(result.font, /KaTeX_Main/);
    await page.waitForFunction(() => document.fonts.check("16px KaTeX_Main"));
  });
});

describe("diagrams", () => {
  it("draws thirty diagrams one after another and refuses the thirty-first", async () => {
    await page.evaluate(() => window.nolu.clearDiagramCache());
    const start = await renders();
    const text = Array.from({ length: 31 }, (_, i) => diagram(`graph TD\n  A${i}[Start ${i}] --> B${i}{Choice}\n  B${i} -->|yes| C${i}[End]`)).join("\n\n");
    await renderText(text);
    await waitForPictures(30);
    await idle();
    const state = await page.evaluate(() => {
      const views = [...document.querySelectorAll(".diagram-view")];
      return {
        pictures: views.filter((v) => v.querySelector("img.mermaid-image")).length,
        last: views[30].textContent,
        lastOpen: document.querySelectorAll("details.diagram-source")[30].open,
        svgInline: document.querySelectorAll("#markdown svg:not(.icon)").length,
      };
    });
    assert.equal((await renders()) - start, 30);
    assert.equal(state.pictures, 30);
    assert.equal(state.last, "图表过多或内容过长，已保留源码。单篇最多绘制 30 张图表。 ");
    assert.equal(state.lastOpen, true);
    assert.equal(state.svgInline, 0);
  });

  it("an init directive is never drawn", async () => {
    const start = await renders();
    await renderText(diagram('%%{init: {"theme": "forest", "securityLevel": "loose"}}%%\ngraph TD\n  A --> B'));
    await idle();
    assert.equal(await renders(), start);
    assert.equal(await page.textContent(".diagram-view"), "此图表包含自定义配置或外部资源，暂以源码展示。");
    assert.equal(await page.evaluate(() => document.querySelector("details.diagram-source").open), true);
  });

  it("invalid syntax shows the source", async () => {
    await renderText(diagram("graph TD\n  A -->"));
    await idle();
    assert.equal(await page.textContent(".diagram-view"), "Mermaid 语法无法解析，请检查下方源码。");
  });

  it("a theme switch draws again, and switching back hits the cache", async () => {
    await page.evaluate(() => window.nolu.clearDiagramCache());
    await renderText(`${diagram("graph LR\n  X --> Y")}\n\n${diagram("sequenceDiagram\n  A->>B: hi")}`);
    await waitForPictures(2);
    const light = await page.evaluate(() => [...document.querySelectorAll("img.mermaid-image")].map((img) => img.src));
    const afterLight = await renders();
    await page.evaluate(() => {
      document.documentElement.setAttribute("data-theme", "dark");
      window.nolu.drawDiagrams();
    });
    await idle();
    const dark = await page.evaluate(() => [...document.querySelectorAll("img.mermaid-image")].map((img) => img.src));
    assert.equal((await renders()) - afterLight, 2);
    assert.notDeepEqual(dark, light);
    await page.evaluate(() => {
      document.documentElement.setAttribute("data-theme", "warm");
      window.nolu.drawDiagrams();
    });
    await idle();
    const back = await page.evaluate(() => [...document.querySelectorAll("img.mermaid-image")].map((img) => img.src));
    await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
    assert.equal((await renders()) - afterLight, 2);
    assert.deepEqual(back, light);
  });

  it("edge labels sit on an opaque patch, so the edge's line never runs through them", async () => {
    for (const theme of ["warm", "dark"]) {
      await page.evaluate((t) => {
        document.documentElement.setAttribute("data-theme", t);
        window.nolu.clearDiagramCache();
      }, theme);
      await renderText(diagram("graph LR\n  甲 -->|经过此处| 乙\n  乙 -- 标签二 --> 丙"));
      await waitForPictures(1);
      // The picture's SVG laid out in the page, where its style sheet applies.
      const patches = await page.evaluate(() => {
        const src = document.querySelector("img.mermaid-image").src;
        const holder = document.createElement("div");
        holder.innerHTML = decodeURIComponent(src.slice(src.indexOf(",") + 1));
        document.body.append(holder);
        const found = [...holder.querySelectorAll(".edgeLabel rect")].map((rect) => {
          const style = getComputedStyle(rect);
          return { opacity: style.opacity, fill: style.fill };
        });
        holder.remove();
        return found;
      });
      assert.equal(patches.length, 2, theme);
      for (const patch of patches) {
        assert.equal(patch.opacity, "1", `${theme}: ${JSON.stringify(patch)}`);
        assert.match(patch.fill, /^rgb\(/, `${theme}: an opaque fill, ${JSON.stringify(patch)}`);
      }
    }
    await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
  });

  it("a newer render drops the jobs of the older one", async () => {
    await page.evaluate(() => window.nolu.clearDiagramCache());
    const start = await renders();
    const older = Array.from({ length: 6 }, (_, i) => diagram(`graph TD\n  old${i} --> x${i}`)).join("\n\n");
    await renderText(older);
    await page.waitForFunction((n) => window.nolu.diagramStats.renders > n, start);
    await renderText(diagram("graph TD\n  newer --> done"));
    await idle();
    const drawn = (await renders()) - start;
    assert.ok(drawn <= 3, `older jobs kept drawing: ${drawn} renders`);
    assert.equal(await page.evaluate(() => document.querySelectorAll("img.mermaid-image").length), 1);
  });
});

describe("under the page's content policy", () => {
  it("highlights, typesets and draws without a policy violation", async () => {
    const strict = await session.page("csp");
    try {
      await strict.evaluate(() => {
        window.__violations = [];
        document.addEventListener("securitypolicyviolation", (event) => window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`));
      });
      await strict.evaluate((text) => window.nolu.render(text), `\`\`\`python\nprint("x")\n\`\`\`\n\n$\\sqrt{2}$\n\n${diagram("graph TD\n  A --> B")}`);
      await strict.evaluate(async () => {
        await window.nolu.mathDone();
        await window.nolu.diagramsIdle();
      });
      await strict.waitForSelector("pre code.hljs");
      await strict.waitForFunction(() => {
        const img = document.querySelector("img.mermaid-image");
        return img && img.complete && img.naturalWidth > 0;
      });
      await strict.waitForFunction(() => document.fonts.check("16px KaTeX_Main"));
      assert.ok(await strict.evaluate(() => !!document.querySelector(".katex")));
      assert.deepEqual(await strict.evaluate(() => window.__violations), []);
    } finally {
      await strict.close();
    }
  });
});
