// What a Mermaid diagram may hold before it is drawn. Mermaid draws into the
// live page, so a picture it is asked to show is fetched while it draws, and
// its layout runs on the main thread in one piece: both have to be ruled out
// before the layout starts. The text is screened first, cheaply and at once;
// the parsed diagram is screened in the drawing queue, where what Mermaid
// understood is known whatever the spelling.

// Work bounds. Mermaid lays a diagram out in one piece on the main thread.
// Measured in headless Chromium on a slow two-core machine, that costs
// 100 to 200 ms for any flowchart, then roughly 10 to 35 ms per node or
// edge, and label text besides (see labelWeight). No bound keeps a layout
// under 200 ms there while letting ordinary diagrams of tens of nodes
// through, so these let every such diagram through and stop the ones of
// hundreds or thousands of nodes, whose layout would hold the page for many
// seconds or bring the web process down. The figures are printed by
// tests/browser/diagram-budget.test.mjs.
export const DIAGRAM_NODE_LIMIT = 100;
export const DIAGRAM_EDGE_LIMIT = 150;
// In labelWeight's units, about 0.2 ms of layout each.
export const DIAGRAM_LABEL_LIMIT = 5_000;
// Mermaid's parser itself costs a few milliseconds per statement, so a
// diagram far past the node and edge bounds is refused from its text alone;
// a diagram within them counts at most about two marks per edge.
export const DIAGRAM_STATEMENT_LIMIT = 2 * DIAGRAM_EDGE_LIMIT + DIAGRAM_NODE_LIMIT;

// Init directives and configuration headers change Mermaid's settings;
// href/src/background/poster attributes in labels and CSS resource functions
// in styles can make the drawing page load something.
const REFUSED_PATTERNS = [
  /%%\s*\{/i,
  /^\s*---/im,
  /\b(?:href|src|srcset|poster|background)\s*=/i,
  /\burl\s*\(/i,
  /image-set\s*\(/i,
  /@(?:import|font-face)\b/i,
];

// Shape data is YAML: a key may be quoted, tagged, anchored or spelt with
// escapes, so any mention of a picture key and any escape refuses the block.
const SHAPE_DATA_REFUSED = /img|icon|\\/i;

// The text of each "@{ … }" block as Mermaid's lexer cuts it: double quotes
// hide a closing brace, nothing else does.
function* shapeDataBlocks(source) {
  let start = source.indexOf("@{");
  while (start >= 0) {
    let i = start + 2;
    let quoted = false;
    for (; i < source.length; i++) {
      const c = source[i];
      if (c === '"') quoted = !quoted;
      else if (c === "}" && !quoted) break;
    }
    yield source.slice(start + 2, i);
    start = source.indexOf("@{", i);
  }
}

// Style text may spell "url(" with CSS or HTML escapes; the resource patterns
// are tried on the text with those undone as well.
function unescaped(source) {
  return source
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/&(?:#x([0-9a-f]+)|#(\d+)|(lpar|rpar|colon|sol|bsol));?|#(\d+);/gi, (match, hex, dec, name, mermaidDec) => {
      if (name) return { lpar: "(", rpar: ")", colon: ":", sol: "/", bsol: "\\" }[name.toLowerCase()];
      const code = hex ? parseInt(hex, 16) : Number(dec ?? mermaidDec);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : match;
    })
    .replace(/\\([0-9a-f]{1,6})[ \t\n]?/gi, (match, hex) => {
      const code = parseInt(hex, 16);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : "";
    })
    .replace(/\\([^\n])/g, "$1");
}

export function isRefusedDiagram(source) {
  if (REFUSED_PATTERNS.some((pattern) => pattern.test(source))) return true;
  for (const block of shapeDataBlocks(source)) if (SHAPE_DATA_REFUSED.test(block)) return true;
  const plain = unescaped(source);
  return plain !== source && REFUSED_PATTERNS.some((pattern) => pattern.test(plain));
}

// How many statements the parser will meet, counted from the text: each line,
// ";" and "&" may start one, and each link token ("--", "==", "-.", "~~~")
// joins a further node. Comment lines cost the parser nothing.
const STATEMENT_MARKS = /[\n;&]|--|==|-\.|~~~/g;
export function statementCount(source) {
  const text = source.replace(/^[ \t]*%%.*$/gm, "");
  return (text.match(STATEMENT_MARKS)?.length ?? 0) + 1;
}

export const isOversizedText = (source) => statementCount(source) > DIAGRAM_STATEMENT_LIMIT;

// Label text as layout work: Mermaid wraps a label word by word, and a word
// too wide for a line (a long name, or a run of Chinese without spaces) one
// character at a time, measuring the line again after each; such a word costs
// with the square of its length. Short words count their characters.
const WORD_WRAP_FREE = 40;
export function labelWeight(value) {
  if (typeof value !== "string") return 0;
  let weight = 0;
  for (const word of value.split(/\s+/)) {
    const length = [...word].length;
    weight += length <= WORD_WRAP_FREE ? length : (length * length) / WORD_WRAP_FREE;
  }
  return Math.ceil(weight);
}

const sizeOf = (collection) => (collection?.size ?? collection?.length ?? 0);
const valuesOf = (collection) => (collection ? [...(collection.values?.() ?? collection)] : []);

// Shapes that show a picture or an icon, whatever the diagram calls them.
const PICTURE_SHAPE = /icon|image/i;
// Mindmaps and kanban boards take an icon as a font class name, drawn as
// text: nothing is loaded for it.
const ICON_AS_CLASS = new Set(["mindmap", "kanban"]);

function layoutData(diagram) {
  const data = diagram.db.getData();
  const nodes = data?.nodes ?? [];
  const edges = data?.edges ?? [];
  const pictures = nodes.some(
    (node) =>
      node.img ||
      (typeof node.shape === "string" && PICTURE_SHAPE.test(node.shape)) ||
      (node.icon && !ICON_AS_CLASS.has(diagram.type)),
  );
  let text = 0;
  for (const item of [...nodes, ...edges]) text += labelWeight(item.label);
  return { pictures, nodes: nodes.length, edges: edges.length, text };
}

// Diagrams without layout data, counted from what their database keeps.
const COUNTERS = {
  sequence(db) {
    const actors = valuesOf(db.getActors());
    const messages = db.getMessages();
    let text = 0;
    for (const actor of actors) text += labelWeight(actor.description);
    for (const message of messages) text += labelWeight(message.message);
    // An actor's "icon" property is drawn as an image from its address.
    const pictures = actors.some((actor) => actor.properties?.icon);
    return { pictures, nodes: actors.length, edges: messages.length, text };
  },
  gantt: (db) => ({ nodes: sizeOf(db.getTasks()) + sizeOf(db.getSections()) }),
  journey: (db) => ({ nodes: sizeOf(db.getTasks()) + sizeOf(db.getSections()) }),
  timeline: (db) => ({ nodes: sizeOf(db.getTasks()) + sizeOf(db.getSections()) }),
  gitGraph: (db) => ({ nodes: sizeOf(db.getCommits()) + sizeOf(db.getBranches()) }),
  c4: (db) => ({ nodes: sizeOf(db.getC4ShapeArray()) + sizeOf(db.getBoundaries()), edges: sizeOf(db.getRels()) }),
  architecture: (db) => ({ nodes: sizeOf(db.getServices()) + sizeOf(db.getJunctions()) + sizeOf(db.getGroups()), edges: sizeOf(db.getEdges()) }),
  block: (db) => ({ nodes: sizeOf(db.getBlocksFlat()), edges: sizeOf(db.getEdges()) }),
  sankey: (db) => ({ nodes: sizeOf(db.getNodes()), edges: sizeOf(db.getLinks()) }),
  pie: (db) => ({ nodes: sizeOf(db.getSections()) }),
};

// Every other diagram: one node per statement of the parsed text.
function statements(diagram) {
  const text = typeof diagram.text === "string" ? diagram.text : "";
  return { nodes: text.split(/[\n;]/).filter((line) => line.trim()).length, text: labelWeight(text) };
}

// The parsed diagram's pictures and size: { pictures, nodes, edges, text }.
export function measureDiagram(diagram) {
  const counted =
    typeof diagram.db?.getData === "function"
      ? layoutData(diagram)
      : (COUNTERS[diagram.type]?.(diagram.db) ?? statements(diagram));
  return { pictures: false, nodes: 0, edges: 0, text: 0, ...counted };
}

// "refused" for a diagram that shows a picture, "too-complex" for one over
// the work bounds, null for one that may be drawn.
export function screenDiagram(diagram) {
  const size = measureDiagram(diagram);
  if (size.pictures) return "refused";
  if (size.nodes > DIAGRAM_NODE_LIMIT || size.edges > DIAGRAM_EDGE_LIMIT || size.text > DIAGRAM_LABEL_LIMIT) {
    return "too-complex";
  }
  return null;
}
