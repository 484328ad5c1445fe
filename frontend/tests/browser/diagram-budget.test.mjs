// Diagrams that would load a picture or lay out for too long, with the real
// Mermaid in Chromium: refused before Mermaid draws them, with nothing
// requested and the page answering throughout. Also prints how long the
// main thread is held by the largest diagram the bounds let through and by a
// refused giant, in Chromium and, where it is installed, in WebKitGTK.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { openSession } from "../../bench/harness/session.mjs";
import {
  DIAGRAM_EDGE_LIMIT,
  DIAGRAM_LABEL_LIMIT,
  DIAGRAM_NODE_LIMIT,
  DIAGRAM_STATEMENT_LIMIT,
  statementCount,
} from "../../src/highlight/diagram-screen.js";

const REFUSED = "此图表包含自定义配置或外部资源，暂以源码展示。";
const TOO_COMPLEX = "图表过于复杂，已保留源码。节点或连线过多。";

const diagram = (body) => `\`\`\`mermaid\n${body}\n\`\`\``;
const lines = (count, line) => Array.from({ length: count }, (_, i) => `  ${line(i)}`).join("\n");

// A tree of labelled nodes, three children each, as ordinary flowcharts go.
const tree = (nodes) => `flowchart TD\n${lines(nodes - 1, (i) => `N${Math.floor(i / 3)} --> N${i + 1}[Step ${i + 1}]`)}`;
// Nodes without a single edge, as many as the source limit allows.
const giant = (nodes) => `flowchart TD\n${lines(nodes, (i) => `N${i}[${i}]`)}`;

// Label text of at most a given weight, in words that wrap freely.
const words = (weight) => Array.from({ length: Math.floor(weight / 4) }, () => "word").join(" ");

// The largest flowchart the bounds let through: as many nodes as allowed in
// a tree, edges across it up to the edge bound, and labels up to the text
// bound.
function largestAllowed() {
  const nodes = DIAGRAM_NODE_LIMIT;
  const labelRoom = Math.floor(DIAGRAM_LABEL_LIMIT / nodes);
  const label = (i) => `${i} ${words(labelRoom - String(i).length)}`;
  const treeEdges = lines(nodes - 1, (i) => `N${Math.floor(i / 3)} --> N${i + 1}[${label(i + 1)}]`);
  const crossEdges = lines(DIAGRAM_EDGE_LIMIT - (nodes - 1), (i) => `N${(i * 7) % nodes} --> N${(i * 13 + 5) % nodes}`);
  const text = `flowchart TD\n  N0[${label(0)}]\n${treeEdges}\n${crossEdges}`;
  assert.ok(statementCount(text) <= DIAGRAM_STATEMENT_LIMIT);
  return text;
}

// Every spelling of a picture the screens know, each with an address of its
// own on the harness server, so any request for one is seen.
const pictureSpellings = (probe) => [
  ["a quoted key", `flowchart TD\n  A@{ "img": "${probe(1)}", "shape": "image" }`],
  ["a quoted key, no shape", `flowchart TD\n  A@{ "img": "${probe(2)}" }\n  A --> B`],
  ["a single-quoted key", `flowchart TD\n  A@{ 'img': '${probe(3)}' }`],
  ["an escaped key", `flowchart TD\n  A@{ "\\x69mg": "${probe(4)}" }`],
  ["a key behind a quoted brace", `flowchart TD\n  A@{ label: "}", img: "${probe(5)}" }`],
  ["a key on a later line", `flowchart TD\n  A@{\n    label: pic\n    img: ${probe(6)}\n  }`],
  ["an icon key", `flowchart TD\n  A@{ "icon": "fa:user", "form": "square" }`],
  ["a sequence actor icon", `sequenceDiagram\n  participant A\n  properties A: {"icon": "${probe(7)}"}\n  A->>A: hi`],
  ["an escaped actor icon", `sequenceDiagram\n  participant A\n  properties A: {"\\u0069con": "${probe(8)}"}\n  A->>A: hi`],
  // Style values take no colon, so these addresses are relative to the
  // page, which is on the same server.
  ["a paint server address", "stateDiagram-v2\n  classDef c fill:url(diagram-probe-9.svg#p)\n  [*] --> A\n  class A c"],
  ["a background image", "stateDiagram-v2\n  classDef c background-image:url(diagram-probe-10.png)\n  [*] --> A\n  class A c"],
  ["a hex-escaped CSS function", "stateDiagram-v2\n  classDef c background-image:u\\72l(diagram-probe-11.png)\n  [*] --> A\n  class A c"],
  ["a char-escaped CSS function", "stateDiagram-v2\n  classDef c background-image:u\\rl(diagram-probe-13.png)\n  [*] --> A\n  class A c"],
  ["an image set", 'stateDiagram-v2\n  classDef c background-image:image-set("diagram-probe-14.png" 1x)\n  [*] --> A\n  class A c'],
  ["an inline state style", "stateDiagram-v2\n  [*] --> A\n  style A background-image:url(diagram-probe-15.png)"],
  ["an escaped block style", "block-beta\n  a\n  style a background-image:\\75rl(diagram-probe-16.png)"],
  ["an HTML image in a label", `flowchart TD\n  A["<img src='${probe(12)}'>"]`],
];

let session;
let page;

before(async () => {
  session = await openSession();
  page = await session.page();
});

after(async () => {
  await session?.close();
});

// Rendered with every block in the page: the refusals are what is checked.
const renderText = (text) =>
  page.evaluate(async (t) => {
    const result = await window.nolu.render(t);
    window.nolu.whole();
    return result;
  }, text);
const renders = () => page.evaluate(() => window.nolu.diagramStats.renders);
const idle = () => page.evaluate(() => window.nolu.diagramsIdle());
const views = () => page.evaluate(() => [...document.querySelectorAll(".diagram-view")].map((view) => (view.querySelector("img.mermaid-image") ? "picture" : view.textContent)));

// Waits for every drawn picture to be decoded, so that a picture's own
// loading is over before requests are counted.
const picturesDecoded = () =>
  page.waitForFunction(() => [...document.querySelectorAll("img.mermaid-image")].every((img) => img.complete), null, { timeout: 120_000 });

// The page answers a script call within a generous bound, or the test fails.
async function answers() {
  let timer;
  const bound = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error("the page did not answer within 60 s")), 60_000);
  });
  try {
    return await Promise.race([page.evaluate(() => 6 * 7), bound]);
  } finally {
    clearTimeout(timer);
  }
}

describe("pictures in diagrams", () => {
  it("every spelling is refused and nothing is requested for it", async () => {
    const probe = (n) => `${session.server.url}diagram-probe-${n}.png`;
    const spellings = pictureSpellings(probe);
    const start = await renders();
    await renderText(spellings.map(([, source]) => diagram(source)).join("\n\n"));
    await idle();
    const shown = await views();
    assert.deepEqual(
      shown.map((text, i) => [spellings[i][0], text]),
      spellings.map(([name]) => [name, REFUSED]),
    );
    assert.equal(await renders(), start);
    // A request made after every refusal has been shown is seen after any
    // picture request the drawing could have made.
    await page.evaluate((url) => fetch(url).catch(() => {}), `${session.server.url}diagram-probe-done`);
    assert.ok(session.server.requests.some((url) => url.includes("diagram-probe-done")));
    assert.deepEqual(session.server.requests.filter((url) => /diagram-probe-\d/.test(url)), []);
  });

  it("a diagram with addresses as plain label text is drawn and requests nothing", async () => {
    await page.evaluate(() => window.nolu.clearDiagramCache());
    const url = `${session.server.url}diagram-text-address.png`;
    await renderText(diagram(`flowchart LR\n  A["${url}"] --> B[image]`));
    await idle();
    await picturesDecoded();
    assert.deepEqual(await views(), ["picture"]);
    assert.deepEqual(session.server.requests.filter((request) => request.includes("diagram-text-address")), []);
  });
});

describe("work bounds", () => {
  it("a diagram of thousands of nodes is refused at once; the page answers and draws the next diagram", async () => {
    await page.evaluate(() => window.nolu.clearDiagramCache());
    const big = giant(3000);
    assert.ok(big.length < 50_000);
    const start = await renders();
    await renderText(`${diagram(big)}\n\n${diagram("flowchart TD\n  A[Start] --> B{Ready?}\n  B -->|yes| C[Done]")}`);
    // The next diagram may wait below the giant's source for the reader.
    await page.evaluate(() => window.nolu.whole());
    assert.equal(await answers(), 42);
    await idle();
    await picturesDecoded();
    assert.deepEqual(await views(), [TOO_COMPLEX, "picture"]);
    assert.equal((await renders()) - start, 1);
    assert.equal(await page.evaluate(() => document.querySelector("details.diagram-source").open), true);
  });

  // Past the node or edge bound but within the statement bound: only the
  // parsed form tells, and Mermaid's own database is what is counted.
  it("diagrams over the bounds by their parsed form are refused before drawing", async () => {
    const overByParse = [
      ["flowchart nodes", `flowchart LR\n${lines(DIAGRAM_NODE_LIMIT + 1, (i) => `N${i} --> N${i + 1}`)}`],
      ["flowchart nodes in lists", `flowchart LR\n  ${Array.from({ length: DIAGRAM_NODE_LIMIT + 1 }, (_, i) => `N${i}`).join(" & ")}`],
      ["sequence messages", `sequenceDiagram\n${lines(DIAGRAM_EDGE_LIMIT + 1, (i) => `A${i % 5}->>A${(i + 1) % 5}: m${i}`)}`],
      ["gantt tasks", `gantt\n  dateFormat YYYY-MM-DD\n  section S\n${lines(DIAGRAM_NODE_LIMIT, (i) => `t${i} :a${i}, 2024-01-01, 1d`)}`],
      ["label text", `flowchart LR\n  A["${words(DIAGRAM_LABEL_LIMIT + 4)}"] --> B`],
      ["long unbroken labels", `flowchart LR\n${lines(4, (i) => `N${i}["${"长".repeat(300)}"]`)}`],
    ];
    for (const [name, source] of overByParse) {
      assert.ok(statementCount(source) <= DIAGRAM_STATEMENT_LIMIT, `${name} is refused by its text already`);
    }
    const start = await renders();
    await renderText(overByParse.map(([, source]) => diagram(source)).join("\n\n"));
    await idle();
    assert.deepEqual(
      (await views()).map((text, i) => [overByParse[i][0], text]),
      overByParse.map(([name]) => [name, TOO_COMPLEX]),
    );
    assert.equal(await renders(), start);
  });

  it("ordinary diagrams of every common type are drawn", async () => {
    await page.evaluate(() => window.nolu.clearDiagramCache());
    const ordinary = [
      ["flowchart", tree(40)],
      ["sequence", `sequenceDiagram\n${lines(30, (i) => `A${i % 4}->>A${(i + 1) % 4}: step ${i}`)}`],
      ["class", `classDiagram\n${lines(20, (i) => `C${Math.floor(i / 3)} <|-- C${i + 1}`)}`],
      ["state", `stateDiagram-v2\n  [*] --> S0\n${lines(20, (i) => `S${Math.floor(i / 3)} --> S${i + 1}`)}`],
      ["er", `erDiagram\n${lines(12, (i) => `E${Math.floor(i / 3)} ||--o{ E${i + 1} : has`)}`],
      ["gantt", `gantt\n  dateFormat YYYY-MM-DD\n  section S\n${lines(20, (i) => `t${i} :a${i}, 2024-01-${String((i % 28) + 1).padStart(2, "0")}, 1d`)}`],
      ["pie", `pie\n${lines(8, (i) => `"part ${i}" : ${i + 1}`)}`],
      ["mindmap", `mindmap\n  root\n${lines(20, (i) => `  n${i}`)}`],
      ["gitGraph", `gitGraph\n  commit\n  branch dev\n  commit\n  checkout main\n  commit\n  merge dev`],
      ["journey", "journey\n  section Day\n    Wake: 3: Me\n    Work: 5: Me, You"],
      ["timeline", "timeline\n  2020 : a\n  2021 : b : c\n  2022 : d"],
      ["quadrant", "quadrantChart\n  A: [0.3, 0.6]\n  B: [0.7, 0.2]"],
      ["xychart", "xychart-beta\n  x-axis [a, b, c]\n  bar [1, 2, 3]"],
      ["block", "block-beta\n  a b c\n  a --> b"],
      ["sankey", "sankey-beta\n  a,b,1\n  b,c,2"],
      ["c4", 'C4Context\n  Person(a, "A")\n  System(b, "B")\n  Rel(a, b, "uses")'],
      ["architecture", "architecture-beta\n  service a(server)[A]\n  service b(database)[B]\n  a:R -- L:b"],
      ["requirement", "requirementDiagram\n  requirement r {\n    id: 1\n    text: t\n  }"],
      ["kanban", "kanban\n  todo\n    a\n    b\n  done\n    c"],
      ["packet", 'packet-beta\n  0-15: "a"\n  16-31: "b"'],
    ];
    await renderText(ordinary.map(([, source]) => diagram(source)).join("\n\n"));
    await idle();
    await picturesDecoded();
    assert.deepEqual(
      (await views()).map((text, i) => [ordinary[i][0], text]),
      ordinary.map(([name]) => [name, "picture"]),
    );
  });
});

// The longest time the page's event loop could not answer while a document
// of diagrams was drawn, from a timer that asks every few milliseconds.
const STALL_WATCH = `
  window.__stall = { last: performance.now(), longest: 0, running: true };
  (function tick() {
    const s = window.__stall;
    const now = performance.now();
    s.longest = Math.max(s.longest, now - s.last);
    s.last = now;
    if (s.running) setTimeout(tick, 4);
  })();`;
const STALL_STOP = `
  const s = window.__stall;
  s.running = false;
  return Math.round(Math.max(s.longest, performance.now() - s.last));`;

async function chromiumStall(text) {
  await page.evaluate(() => window.nolu.clearDiagramCache());
  await page.evaluate(STALL_WATCH);
  const started = Date.now();
  await renderText(diagram(text));
  await idle();
  await picturesDecoded();
  const stall = await page.evaluate(`(() => {${STALL_STOP}})()`);
  return { stall, total: Date.now() - started, shown: (await views())[0] };
}

// Diagrams for the figures, with what each must show: a sweep of ordinary
// flowcharts, the largest one allowed and a refused giant.
const FIGURES = [
  ["flowchart of 10 nodes", () => tree(10), "picture"],
  ["flowchart of 25 nodes", () => tree(25), "picture"],
  ["flowchart of 50 nodes", () => tree(50), "picture"],
  ["largest allowed flowchart", largestAllowed, "picture"],
  ["refused giant (3000 nodes)", () => giant(3000), TOO_COMPLEX],
];

describe("main-thread figures", () => {
  it("prints the longest block in Chromium", async () => {
    const shown = [];
    for (const [name, text] of FIGURES) {
      const { stall, total, shown: view } = await chromiumStall(text());
      shown.push(view);
      console.log(`chromium  ${name.padEnd(28)} longest block ${String(stall).padStart(6)} ms, done after ${String(total).padStart(6)} ms`);
    }
    assert.deepEqual(shown, FIGURES.map(([, , expected]) => expected));
  });
});

// WebKitGTK, the engine of the desktop app, through MiniBrowser under a
// private X display; only where it is installed.
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const webkitReady = existsSync(MINIBROWSER) && ["/usr/bin/WebKitWebDriver", "/usr/bin/Xvfb"].every((path) => existsSync(path));

describe("main-thread figures in WebKitGTK", { skip: !webkitReady && "MiniBrowser is not installed" }, () => {
  it("prints the longest block in WebKitGTK", async () => {
    const { Desktop, request: webdriver } = await import("../../../tests/e2e/harness.mjs");
    const desktop = await Desktop.start();
    try {
      const driver = await desktop.startDriver();
      const created = await webdriver("POST", `${driver.url}/session`, {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } } },
      });
      const base = `${driver.url}/session/${created.sessionId}`;
      try {
        await webdriver("POST", `${base}/timeouts`, { script: 300_000 });
        await webdriver("POST", `${base}/url`, { url: session.server.url });
        const run = (script, args = []) => webdriver("POST", `${base}/execute/async`, { script, args }, 320_000);
        await run("const done = arguments[arguments.length - 1]; (function wait() { window.noluReady ? done(true) : setTimeout(wait, 50); })();");
        const shown = [];
        for (const [name, text] of FIGURES) {
          const result = await run(
            `const done = arguments[arguments.length - 1];
             ${STALL_WATCH}
             const started = performance.now();
             window.nolu.render(arguments[0])
               .then(() => window.nolu.diagramsIdle())
               .then(() => new Promise((resolve) => setTimeout(resolve, 100)))
               .then(() => {
                 const view = document.querySelector(".diagram-view");
                 const stall = (() => {${STALL_STOP}})();
                 done({ stall, total: Math.round(performance.now() - started), shown: view.querySelector("img.mermaid-image") ? "picture" : view.textContent });
               }, (error) => done({ error: String(error) }));`,
            [diagram(text())],
          );
          assert.equal(result.error, undefined);
          shown.push(result.shown);
          console.log(`webkitgtk ${name.padEnd(28)} longest block ${String(result.stall).padStart(6)} ms, done after ${String(result.total).padStart(6)} ms`);
        }
        assert.deepEqual(shown, FIGURES.map(([, , expected]) => expected));
      } finally {
        await webdriver("DELETE", base, undefined, 10_000).catch(() => {});
      }
    } finally {
      await desktop.stop();
    }
  });
});
