// The rendering algorithm done the plain way, as one pass over the whole
// document: one lex, one parse, one sanitiser call on text, one parse of the
// result, one rework. Every faster way of rendering must end with this DOM.
import { createMarkdown, lexBody } from "../../../src/markdown/dialect.js";
import { repairRawHtml } from "../../../src/markdown/repair.js";
import { sanitize } from "../../../src/markdown/sanitize.js";
import { frontMatterPanel, linkDocument, newBlock, reworkBatch } from "../../../src/markdown/rework.js";
import { splitFrontMatter, readFrontMatter, yamlLoaded } from "../../../src/markdown/frontmatter.js";
import { createHeadingIds } from "../../../src/markdown/headings.js";
import { drawDiagrams } from "../../../src/highlight/diagrams.js";

export const testIcon = () => document.createElementNS("http://www.w3.org/2000/svg", "svg");

export function referenceHtml(text, assetBase = "", icon = testIcon) {
  const md = createMarkdown();
  const { body, source } = splitFrontMatter(text);
  const tokens = lexBody(md, body);
  repairRawHtml(md, tokens);
  const template = document.createElement("template");
  template.innerHTML = sanitize(md.parser(tokens, md.defaults));
  const root = template.content;
  const block = newBlock(0, body.length);
  reworkBatch(root, [block], () => block, {
    assetBase,
    icon,
    codeWrapped: () => false,
    nextHeadingId: createHeadingIds(),
  });
  linkDocument([block]);
  if (source !== null) {
    const record = yamlLoaded() ? readFrontMatter(source) : { source, title: "", error: "" };
    root.prepend(frontMatterPanel(document, record));
  }
  // The diagram pass puts each diagram in its block before it returns.
  const holder = document.createElement("div");
  holder.append(root);
  drawDiagrams(holder);
  return holder.innerHTML;
}
