// Queue, generations, cache and refusals of the diagram pass, with a stand-in
// for Mermaid; the real library is exercised in the browser tests.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render } from "../../src/markdown/render.js";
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
  REFUSED,
  PARSE_FAILED,
  DISPLAY_FAILED,
  IMAGE_ALT,
} from "../../src/highlight/diagrams.js";

let renders;
let settings;

function fakeMermaid({ fail = () => false } = {}) {
  renders = [];
  settings = [];
  return {
    initialize: (options) => settings.push(options),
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
  ])("%j refused: %s", (source, refused) => {
    expect(isRefusedDiagram(source)).toBe(refused);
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
      fontFamily: "system-ui, sans-serif",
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

  it.each([
    ["an init directive", '%%{init: {"theme": "forest"}}%%\ngraph TD\n  A', REFUSED],
    ["a source over 50,000 characters", `graph TD\n  A[${"x".repeat(50_000)}]`, TOO_MANY],
  ])("%s is never drawn", async (_, source, message) => {
    const { article, done } = mounted(diagram(source));
    await done;
    await diagramsIdle();
    expect(renders.length).toBe(0);
    expect(article.querySelector(".diagram-view").textContent).toBe(message);
    expect(article.querySelector("details.diagram-source").open).toBe(true);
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
