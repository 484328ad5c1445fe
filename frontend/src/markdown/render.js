// Turns a Markdown text into the sanitised, reworked content of an article.
import "./render.css";
import { createMarkdown, lexBody } from "./dialect.js";
import { repairRawHtml } from "./repair.js";
import { renderBlocks } from "./blocks.js";
import { sanitize } from "./sanitize.js";
import { attachMarkers, reworkFragment, frontMatterPanel, COPY_LABEL } from "./rework.js";
import { splitFrontMatter, loadYaml, yamlLoaded, readFrontMatter } from "./frontmatter.js";
import { imageErrorListener } from "./images.js";
import { copyText } from "./clipboard.js";
import { beginHighlighting, highlightBlock } from "../highlight/code.js";
import { drawDiagrams } from "../highlight/diagrams.js";
import { typesetMath } from "../highlight/math.js";
import { announceHighlighted } from "./events.js";

const md = createMarkdown();

const MARKS = ["nolu-render-start", "nolu-lex", "nolu-html", "nolu-sanitize", "nolu-render-dom", "nolu-render-done"];
const MEASURES = [
  ["nolu-lex", "nolu-lex"],
  ["nolu-html", "nolu-html"],
  ["nolu-sanitize", "nolu-sanitize"],
  ["nolu-markdown", "nolu-render-done"],
  ["nolu-parse-dom", "nolu-render-dom"],
];
const COPIED_LABEL = "已复制";
const COPY_FAILED_LABEL = "复制失败，请选中代码复制";
const COPIED_MS = 1800;

const positionsByArticle = new WeakMap();
const renderIds = new WeakMap();
const frontMatterUpdates = new WeakMap();
const handledArticles = new WeakSet();
const copyTimers = new WeakMap();

// The page hands in its icon set; standing alone, the buttons get an empty
// icon of the right shape.
let iconFor = (name) => {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("class", "icon");
  svg.setAttribute("aria-hidden", "true");
  svg.dataset.icon = name;
  return svg;
};

// icon(name) may give an element or the icon's markup.
export function configureRender({ icon } = {}) {
  if (!icon) return;
  iconFor = (name) => {
    const made = icon(name);
    if (typeof made !== "string") return made;
    const template = document.createElement("template");
    template.innerHTML = made;
    return template.content.firstElementChild;
  };
}

function markerPrefix() {
  if (typeof crypto.randomUUID === "function") return `nolu-src-${crypto.randomUUID()}`;
  // randomUUID needs a secure context; the page may not be one.
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `nolu-src-${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// Raw HTML can leave a text-only element such as <textarea> open across
// blocks; the markers that follow would then show as text inside it.
function withoutStrandedMarkers(clean, prefix) {
  if (!clean.includes(`id="${prefix}-`)) return clean;
  const stranded = new RegExp(`(?:&lt;|<)span id="${prefix}-\\d+"(?:&gt;|>)(?:&lt;|<)/span(?:&gt;|>)`, "g");
  return clean.replace(stranded, "");
}

function clearMarks() {
  for (const name of MARKS) performance.clearMarks(name);
}

function recordMeasures() {
  for (const [name, end] of MEASURES) {
    performance.clearMeasures(name);
    performance.measure(name, "nolu-render-start", end);
  }
  clearMarks();
}

function setCopyState(button, state) {
  clearTimeout(copyTimers.get(button));
  const icon = button.querySelector("svg");
  const replaceIcon = (name) => {
    const next = iconFor(name);
    if (icon) icon.replaceWith(next);
    else button.append(next);
  };
  if (state === "copied") {
    replaceIcon("check");
    button.setAttribute("aria-label", COPIED_LABEL);
    copyTimers.set(
      button,
      setTimeout(() => {
        const shown = button.querySelector("svg");
        const next = iconFor("copy");
        if (shown) shown.replaceWith(next);
        else button.append(next);
        button.setAttribute("aria-label", COPY_LABEL);
      }, COPIED_MS),
    );
  } else {
    button.setAttribute("aria-label", COPY_FAILED_LABEL);
    button.setAttribute("title", COPY_FAILED_LABEL);
  }
}

function onArticleClick(event) {
  const button = event.target.closest?.("button.wrap-code, button.copy-code");
  if (!button || !this.contains(button)) return;
  const pre = button.closest("pre");
  if (!pre) return;
  if (button.classList.contains("wrap-code")) {
    const wrapped = pre.classList.toggle("code-wrapped");
    button.setAttribute("aria-pressed", String(wrapped));
    return;
  }
  const code = pre.querySelector(":scope > code");
  copyText(code ? code.textContent : "").then(
    () => setCopyState(button, "copied"),
    () => setCopyState(button, "failed"),
  );
}

function installArticleHandlers(article) {
  if (handledArticles.has(article)) return;
  handledArticles.add(article);
  article.addEventListener("click", onArticleClick);
  article.addEventListener("error", imageErrorListener, true);
}

// Without the yaml parser loaded the panel shows the raw text first and is
// completed in place once the parser arrives, while the render is current.
function completeFrontMatter(article, renderId, source) {
  const update = loadYaml().then(
    () => {
      if (renderIds.get(article) !== renderId) return;
      const record = readFrontMatter(source);
      const panel = article.querySelector(":scope > details.front-matter");
      if (!panel) return;
      panel.replaceWith(frontMatterPanel(article.ownerDocument, record));
      announceHighlighted(article);
    },
    () => {},
  );
  frontMatterUpdates.set(article, update);
}

export function render(text, article, assetBase) {
  clearMarks();
  performance.mark("nolu-render-start");
  const renderId = {};
  renderIds.set(article, renderId);
  frontMatterUpdates.delete(article);

  const { body, offset, source } = splitFrontMatter(text);
  const tokens = lexBody(md, body);
  const unclosed = repairRawHtml(md, tokens);
  performance.mark("nolu-lex");

  const prefix = markerPrefix();
  const { html, offsets } = renderBlocks(md, tokens, body, offset, prefix);
  performance.mark("nolu-html");

  const clean = withoutStrandedMarkers(sanitize(html), prefix);
  performance.mark("nolu-sanitize");

  const doc = article.ownerDocument;
  const template = doc.createElement("template");
  template.innerHTML = clean;
  const root = template.content;
  const positions = attachMarkers(root, prefix, offsets);
  performance.mark("nolu-render-dom");

  let frontMatter = null;
  if (source !== null) {
    frontMatter = yamlLoaded() ? readFrontMatter(source) : { source, title: "", error: "" };
  }
  const { headings, codeBlocks } = reworkFragment(root, { frontMatter, assetBase: assetBase ?? "", icon: iconFor });

  installArticleHandlers(article);
  article.replaceChildren(root);
  positionsByArticle.set(article, positions);
  if (source !== null && !yamlLoaded()) completeFrontMatter(article, renderId, source);

  beginHighlighting(article);
  for (const { code, language } of codeBlocks) highlightBlock(code, language, article);
  performance.mark("nolu-render-done");
  recordMeasures();

  drawDiagrams(article);
  typesetMath(article);
  return { headings, unclosed };
}

export function sourcePositions(article) {
  return positionsByArticle.get(article) ?? [];
}

// Resolves once a front-matter panel rendered before the yaml parser arrived
// has been completed (at once when there is none pending).
export function frontMatterDone(article) {
  return frontMatterUpdates.get(article) ?? Promise.resolve();
}

export const frontMatterPending = (article) => frontMatterUpdates.has(article);

