// Queue, generations, cache and refusals of the diagram pass, with a stand-in
// for Mermaid; the real library is exercised in the browser tests.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render } from "../../../src/markdown/render.js";
import {
  drawDiagrams,
  diagramsIdle,
  setMermaidLoader,
  clearDiagramCache,
  cacheDiagram,
  cachedDiagram,
  diagramCacheSize,
  isRefusedDiagram,
  diagramTheme,
  DRAWING,
  TOO_MANY,
  TOO_COMPLEX,
  REFUSED,
  PARSE_FAILED,
  DISPLAY_FAILED,
  IMAGE_ALT,
  DIAGRAM_NODE_LIMIT,
  DIAGRAM_EDGE_LIMIT,
  DIAGRAM_LABEL_LIMIT,
  DIAGRAM_STATEMENT_LIMIT,
} from "../../../src/highlight/diagrams.js";
import { labelWeight, measureDiagram, screenDiagram, statementCount } from "../../../src/highlight/diagram-screen.js";

let renders;
let parses;
let settings;

// Parsed forms as Mermaid's parser reports them: a diagram type, the text it
// parsed and the database the renderer would read.
const nodeList = (count, extra = {}) => Array.from({ length: count }, (_, i) => ({ id: `n${i}`, shape: "squareRect", label: `n${i}`, ...extra }));
// Label text of a given weight, in words short enough to wrap freely.
const words = (weight) => Array.from({ length: Math.ceil(weight / 4) }, () => "word").join(" ");
const edgeList = (count) => Array.from({ length: count }, (_, i) => ({ id: `e${i}`, start: "n0", end: "n1", label: "" }));
const laidOut = (type, nodes, edges = []) => ({ type, text: "", db: { getData: () => ({ nodes, edges }) } });
const sequence = (actors, messages = []) => ({
  type: "sequence",
  text: "",
  db: { getActors: () => new Map(actors.map((actor) => [actor.name, actor])), getMessages: () => messages },
});
// One node per line after the header, which is what the stand-in's diagrams hold.
const fromLines = (source) =>
  laidOut(
    "flowchart-v2",
    source
      .split("\n")
      .slice(1)
      .filter((line) => line.trim())
      .map((line, i) => ({ id: `n${i}`, shape: "squareRect", label: line.trim() })),
  );

function fakeMermaid({ fail = () => false, parsed = fromLines } = {}) {
  renders = [];
  parses = [];
  settings = [];
  return {
    initialize: (options) => settings.push(options),
    mermaidAPI: {
      getDiagramFromText: async (source) => {
        parses.push(source);
        if (fail(source)) throw new Error("bad diagram");
        return parsed(source);
      },
    },
    render: async (id, source) => {
      renders.push({ id, source, theme: settings.at(-1).theme });
      if (fail(source)) throw new Error("bad diagram");
      return { svg: `<svg xmlns="http://www.w3.org/2000/svg"><text>${source.length}</text></svg>` };
    },
  };
}

function mounted(text) {
  const article = document.createElement("article");
  document.body.append(article);
  let events = 0;
  article.addEventListener("highlighted", () => events++);
  const { done } = render(text, article, "");
  return { article, events: () => events, done };
}

const diagram = (body) => `\`\`\`mermaid\n${body}\n\`\`\``;

beforeEach(() => {
  clearDiagramCache();
  const mermaid = fakeMermaid();
  setMermaidLoader(() => Promise.resolve(mermaid));
});

afterEach(() => {
  document.body.replaceChildren();
  document.documentElement.removeAttribute("data-theme");
});

describe("refusal patterns", () => {
  it.each([
    ['%%{init: {"theme": "forest"}}%%\ngraph TD', true],
    ["graph TD\n  %%  {init: {}}%%", true],
    ["---\ntitle: x\n---\ngraph TD", true],
    ["graph TD\n   ---", true],
    ["flowchart TD\n  A@{ img: 'https://x/a.png' }", true],
    ["flowchart TD\n  A@{ shape: rect, ICON : 'fa:user' }", true],
    ["graph TD\n  A --> B\n  click A href \"https://x\"", false],
    ['graph TD\n  A["<img src=x>"]', true],
    ["graph TD\n  A[href = x]", true],
    ["graph TD\n  A --> B", false],
    ["graph TD\n  A@{ shape: rect }", false],
    ["graph TD\n  A[a -- b]", false],
    ["graph TD\n  %% a comment", false],
    ["graph TD\n  A[source]", false],
    // Shape data is YAML: keys quoted, tagged, escaped, on later lines or
    // behind a quoted brace are the same keys.
    ['flowchart TD\n  A@{ "img": "https://x/a.png", "shape": "image" }', true],
    ["flowchart TD\n  A@{ 'img': 'https://x/a.png' }", true],
    ['flowchart TD\n  A@{ "\\x69mg": "https://x/a.png" }', true],
    ['flowchart TD\n  A@{ label: "}", img: "https://x/a.png" }', true],
    ["flowchart TD\n  A@{\n    shape: rect\n    !!str img: https://x/a.png\n  }", true],
    ["flowchart TD\n  A@{ shape: icon }", true],
    ['flowchart TD\n  A@{ shape: rect, label: "a } b" }\n  B[An image of a cat]', false],
    ["flowchart TD\n  A@{ shape: rect }\n  B --> C\n  C[icon]", false],
    // Anything that makes the drawing page load a resource.
    ["graph TD\n  style A fill:url(https://x/p.svg#a)", true],
    ["graph TD\n  classDef c background:u\\72l(https://x/a.png)", true],
    ["graph TD\n  classDef c background:u\\rl(https://x/a.png)", true],
    ["graph TD\n  classDef c background:&#117;rl(https://x/a.png)", true],
    ["graph TD\n  classDef c background:url&lpar;https://x/a.png)", true],
    ['graph TD\n  classDef c background:image-set("https://x/a.png" 1x)', true],
    ['graph TD\n  classDef c x:y}@import "https://x/a.css"', true],
    ['graph TD\n  A["<img srcset=https://x/a.png>"]', true],
    ['graph TD\n  A["<table background=https://x/a.png>"]', true],
    ['graph TD\n  A["<video poster=https://x/a.png>"]', true],
    ["graph TD\n  A[https://example.com/a.png] --> B[url]", false],
    ["graph TD\n  classDef c fill:#f9f,stroke:#333\n  A:::c", false],
    ['graph TD\n  A["C:\\temp\\new"]', false],
  ])("%j refused: %s", (source, refused) => {
    expect(isRefusedDiagram(source)).toBe(refused);
  });
});

describe("statement count before parsing", () => {
  it.each([
    ["graph TD", 1],
    ["graph TD\n  A --> B", 3],
    ["graph TD\n  A --> B --> C; D", 5],
    ["graph TD\n  A & B & C", 4],
    ["graph TD\n  A -.-> B ==> C ~~~ D", 5],
    ["graph TD\n  %% a --> b & c\n  A", 3],
  ])("%j: %i", (source, count) => {
    expect(statementCount(source)).toBe(count);
  });
});

describe("parsed-form screen", () => {
  it.each([
    ["an ordinary flowchart", laidOut("flowchart-v2", nodeList(40), edgeList(50)), null],
    ["a flowchart at every limit", laidOut("flowchart-v2", [...nodeList(DIAGRAM_NODE_LIMIT - 1, { label: "" }), { id: "x", label: words(DIAGRAM_LABEL_LIMIT) }], edgeList(DIAGRAM_EDGE_LIMIT)), null],
    ["a node with a picture address", laidOut("flowchart-v2", [...nodeList(3), { id: "p", shape: "squareRect", img: "https://x/a.png" }]), "refused"],
    ["an image shape", laidOut("flowchart-v2", [{ id: "p", shape: "imageSquare" }]), "refused"],
    ["an icon shape without an icon", laidOut("flowchart-v2", [{ id: "p", shape: "icon" }]), "refused"],
    ["an icon on a flowchart node", laidOut("flowchart-v2", [{ id: "p", shape: "squareRect", icon: "fa:user" }]), "refused"],
    ["a picture in another diagram type", laidOut("agentflow", [{ id: "p", shape: "roundedRect", img: "https://x/a.png" }]), "refused"],
    ["a mindmap icon class", laidOut("mindmap", [{ id: "p", shape: "rounded", icon: "fa fa-book" }]), null],
    ["a sequence actor with an icon property", sequence([{ name: "A", properties: {} }, { name: "B", properties: { icon: "https://x/a.png" } }]), "refused"],
    ["a sequence actor with a class property", sequence([{ name: "A", properties: { class: "c" } }], [{ message: "hi" }]), null],
    ["one node too many", laidOut("flowchart-v2", nodeList(DIAGRAM_NODE_LIMIT + 1)), "too-complex"],
    ["one edge too many", laidOut("flowchart-v2", nodeList(2), edgeList(DIAGRAM_EDGE_LIMIT + 1)), "too-complex"],
    ["too much label text", laidOut("flowchart-v2", [{ id: "a", label: words(DIAGRAM_LABEL_LIMIT + 1) }]), "too-complex"],
    ["a few labels of long unbroken words", laidOut("flowchart-v2", nodeList(4, { label: "名".repeat(300) })), "too-complex"],
    ["too many sequence messages", sequence([{ name: "A" }], edgeList(DIAGRAM_EDGE_LIMIT + 1)), "too-complex"],
    ["too many gantt tasks", { type: "gantt", text: "", db: { getTasks: () => nodeList(DIAGRAM_NODE_LIMIT), getSections: () => ["s"] } }, "too-complex"],
    ["a type without a counter, within bounds", { type: "packet", text: "packet\n0-15: a\n16-31: b\n", db: {} }, null],
    ["a type without a counter, one statement per node", { type: "packet", text: "x;".repeat(DIAGRAM_NODE_LIMIT + 1), db: {} }, "too-complex"],
  ])("%s", (_, diagram, verdict) => {
    expect(screenDiagram(diagram)).toBe(verdict);
  });

  it.each([
    [undefined, 0],
    ["", 0],
    ["Start here", 9],
    [`a  b\n${"x".repeat(40)}`, 42],
    ["x".repeat(80), 160],
    ["用户登录".repeat(15), 90],
  ])("label %j weighs %i", (label, weight) => {
    expect(labelWeight(label)).toBe(weight);
  });

  it("counts nodes, edges and label text of the layout data", () => {
    const diagram = laidOut("flowchart-v2", [{ id: "a", label: "abc" }, { id: "b", label: "de" }], [{ id: "e", label: "f" }]);
    expect(measureDiagram(diagram)).toEqual({ pictures: false, nodes: 2, edges: 1, text: 6 });
  });
});

describe("cache", () => {
  it("holds at most 30 pictures, oldest out first", () => {
    for (let i = 0; i < 31; i++) cacheDiagram(`k${i}`, "s");
    expect(diagramCacheSize()).toEqual({ entries: 30, characters: 30 });
    expect(cachedDiagram("k0")).toBeUndefined();
    expect(cachedDiagram("k1")).toBe("s");
  });

  it("holds at most 3,000,000 characters and never pictures over 1,000,000", () => {
    cacheDiagram("a", "x".repeat(1_000_000));
    cacheDiagram("b", "x".repeat(1_000_000));
    cacheDiagram("c", "x".repeat(999_999));
    cacheDiagram("d", "x".repeat(2));
    expect(cachedDiagram("a")).toBeUndefined();
    expect(diagramCacheSize()).toEqual({ entries: 3, characters: 2_000_001 });
    cacheDiagram("huge", "x".repeat(1_000_001));
    expect(cachedDiagram("huge")).toBeUndefined();
    expect(diagramCacheSize().entries).toBe(3);
  });
});

describe("theme", () => {
  it.each([
    [null, "default"],
    ["warm", "default"],
    ["light", "default"],
    ["dark", "dark"],
    ["system", "default"],
  ])("data-theme %s → %s", (theme, expected) => {
    if (theme) document.documentElement.setAttribute("data-theme", theme);
    expect(diagramTheme(document)).toBe(expected);
  });
});

describe("diagram pass", () => {
  it("draws into a block with a closed source panel and announces the picture", async () => {
    const { article, events } = mounted(diagram("graph TD\n  A --> B"));
    const section = article.querySelector("section.mermaid-block");
    const view = section.querySelector(":scope > div.diagram-view");
    expect(view.getAttribute("aria-live")).toBe("polite");
    expect(view.textContent).toBe(DRAWING);
    const details = section.querySelector(":scope > details.diagram-source");
    expect(details.open).toBe(false);
    expect(details.querySelector("summary").textContent).toBe("Mermaid 源码");
    expect(details.querySelector("pre > code.language-mermaid").textContent).toBe("graph TD\n  A --> B\n");
    await diagramsIdle();
    const img = view.querySelector("img.mermaid-image");
    expect(img.alt).toBe(IMAGE_ALT);
    expect(img.title).toBe("点击放大图表");
    expect(img.getAttribute("tabindex")).toBe("0");
    expect(img.getAttribute("src")).toMatch(/^data:image\/svg\+xml;charset=utf-8,%3Csvg/);
    expect(renders.map((r) => r.id)).toEqual([expect.stringMatching(/^nolu-diagram-\d+-0$/)]);
    expect(settings[0]).toMatchObject({
      startOnLoad: false,
      securityLevel: "strict",
      htmlLabels: false,
      theme: "default",
      suppressErrorRendering: true,
      maxTextSize: 50000,
      maxEdges: 500,
      fontFamily: 'system-ui, "WenQuanYi Zen Hei", "WenQuanYi Micro Hei", sans-serif',
      themeCSS: expect.stringContaining(".edgeLabel rect { opacity: 1 !important;"),
    });
    img.dispatchEvent(new Event("load"));
    expect(events()).toBe(1);
    img.dispatchEvent(new Event("error"));
    expect(view.textContent).toBe(DISPLAY_FAILED);
    expect(details.open).toBe(true);
  });

  it("draws thirty and refuses the thirty-first", async () => {
    const text = Array.from({ length: 31 }, (_, i) => diagram(`graph TD\n  N${i}`)).join("\n\n");
    const { article } = mounted(text);
    await diagramsIdle();
    const views = article.querySelectorAll(".diagram-view");
    expect(renders.length).toBe(30);
    expect([...views].slice(0, 30).every((v) => v.querySelector("img.mermaid-image"))).toBe(true);
    expect(views[30].textContent).toBe(TOO_MANY);
    expect(views[30].classList.contains("diagram-error")).toBe(true);
    expect(article.querySelectorAll("details.diagram-source")[30].open).toBe(true);
  });

  // Textual refusals come before the queue: nothing is parsed.
  it.each([
    ["an init directive", '%%{init: {"theme": "forest"}}%%\ngraph TD\n  A', REFUSED],
    ["a quoted-key image shape", 'flowchart TD\n  A@{ "img": "https://x/a.png", "shape": "image" }', REFUSED],
    ["a source over 50,000 characters", `graph TD\n  A[${"x".repeat(50_000)}]`, TOO_MANY],
    ["a source of too many statements", `graph TD\n${"  A\n".repeat(DIAGRAM_STATEMENT_LIMIT)}`, TOO_COMPLEX],
  ])("%s is never parsed or drawn", async (_, source, message) => {
    const { article, done } = mounted(diagram(source));
    await done;
    await diagramsIdle();
    const view = article.querySelector(".diagram-view");
    expect(parses.length).toBe(0);
    expect(renders.length).toBe(0);
    expect(view.textContent).toBe(message);
    expect(view.classList.contains("diagram-error")).toBe(true);
    expect(article.querySelector("details.diagram-source").open).toBe(true);
  });

  // What only the parser can tell: the diagram is parsed, never drawn.
  it.each([
    ["a picture however it was spelt", () => laidOut("flowchart-v2", [{ id: "A", shape: "imageSquare", img: "https://x/a.png" }]), REFUSED],
    ["a node count over the limit", () => laidOut("flowchart-v2", nodeList(DIAGRAM_NODE_LIMIT + 1)), TOO_COMPLEX],
    ["an edge count over the limit", () => laidOut("flowchart-v2", nodeList(2), edgeList(DIAGRAM_EDGE_LIMIT + 1)), TOO_COMPLEX],
  ])("%s is refused before any render", async (_, parsed, message) => {
    const mermaid = fakeMermaid({ parsed });
    setMermaidLoader(() => Promise.resolve(mermaid));
    const { article } = mounted(`${diagram("graph TD\n  A & B")}\n\n${diagram("graph TD\n  C")}`);
    await diagramsIdle();
    const views = [...article.querySelectorAll(".diagram-view")];
    expect(parses).toEqual(["graph TD\n  A & B\n", "graph TD\n  C\n"]);
    expect(renders.length).toBe(0);
    for (const view of views) {
      expect(view.textContent).toBe(message);
      expect(view.classList.contains("diagram-error")).toBe(true);
    }
    expect([...article.querySelectorAll("details.diagram-source")].every((details) => details.open)).toBe(true);
  });

  it("ordinary diagrams are parsed, then drawn; a refused one among them stops only itself", async () => {
    const source = (i) => `graph TD\n${Array.from({ length: 30 }, (_, k) => `  N${i}x${k}[Step ${k}] --> N${i}x${k + 1}`).join("\n")}`;
    const parsed = (text) => (text.includes("Nbig") ? laidOut("flowchart-v2", nodeList(DIAGRAM_NODE_LIMIT + 1)) : fromLines(text));
    const mermaid = fakeMermaid({ parsed });
    setMermaidLoader(() => Promise.resolve(mermaid));
    const { article } = mounted([source(0), "graph TD\n  Nbig", source(2)].map(diagram).join("\n\n"));
    await diagramsIdle();
    const views = [...article.querySelectorAll(".diagram-view")];
    expect(parses.length).toBe(3);
    expect(renders.map((r) => r.source)).toEqual([`${source(0)}\n`, `${source(2)}\n`]);
    expect(views.map((view) => (view.querySelector("img.mermaid-image") ? "picture" : view.textContent))).toEqual(["picture", TOO_COMPLEX, "picture"]);
  });

  it("a diagram Mermaid rejects shows its source", async () => {
    setMermaidLoader(() => Promise.resolve(fakeMermaid({ fail: (source) => source.includes("bad") })));
    const { article } = mounted(`${diagram("bad")}\n\n${diagram("graph TD\n  good")}`);
    await diagramsIdle();
    const [first, second] = article.querySelectorAll(".diagram-view");
    expect(first.textContent).toBe(PARSE_FAILED);
    expect(first.classList.contains("diagram-error")).toBe(true);
    expect(second.querySelector("img")).not.toBeNull();
  });

  it("Mermaid failing to load shows the source", async () => {
    setMermaidLoader(() => Promise.reject(new Error("offline")));
    const { article } = mounted(diagram("graph TD\n  A"));
    await diagramsIdle();
    expect(article.querySelector(".diagram-view").textContent).toBe(PARSE_FAILED);
  });

  it("a newer render drops the older render's jobs", async () => {
    const article = document.createElement("article");
    document.body.append(article);
    render(`${diagram("graph TD\n  old1")}\n\n${diagram("graph TD\n  old2")}`, article, "");
    const oldViews = [...article.querySelectorAll(".diagram-view")];
    render(diagram("graph TD\n  new"), article, "");
    await diagramsIdle();
    expect(renders.map((r) => r.source)).toEqual(["graph TD\n  new\n"]);
    expect(oldViews.every((v) => v.textContent === DRAWING)).toBe(true);
    expect(article.querySelector(".diagram-view img")).not.toBeNull();
  });

  it("a detached article is left alone", async () => {
    const { article } = mounted(diagram("graph TD\n  A"));
    article.remove();
    await diagramsIdle();
    expect(renders.length).toBe(0);
  });

  it("a theme change draws again; switching back uses the cache", async () => {
    const { article } = mounted(diagram("graph TD\n  A"));
    await diagramsIdle();
    const light = article.querySelector(".diagram-view img").src;
    document.documentElement.setAttribute("data-theme", "dark");
    drawDiagrams(article);
    await diagramsIdle();
    document.documentElement.setAttribute("data-theme", "warm");
    drawDiagrams(article);
    await diagramsIdle();
    expect(renders.map((r) => r.theme)).toEqual(["default", "dark"]);
    expect(article.querySelectorAll("section.mermaid-block").length).toBe(1);
    expect(article.querySelector(".diagram-view img").src).toBe(light);
  });
});
