// YAML front matter at the start of a document. The yaml parser is large and
// loads only for documents that have front matter.

export const FRONT_MATTER_ERROR = "元信息格式有误，已保留原文；正文仍可正常阅读。";
export const TITLE_LIMIT = 160;
const ALIAS_LIMIT = 20;

const BLOCK = /^\uFEFF?---[ \t]*\r?\n([\s\S]*?)\r?\n(?:---|\.\.\.)[ \t]*(?:\r?\n|$)/;
// At least one line has to look like "key:" before the block counts.
const KEY_LINE = /^[\w\u0080-\uFFFF][^\r\n:]*:/m;

// The block's length is the offset of the body in the text.
export function splitFrontMatter(text) {
  if (!text.startsWith("---") && !text.startsWith("\uFEFF---")) return { body: text, offset: 0, source: null };
  const match = BLOCK.exec(text);
  if (!match || !KEY_LINE.test(match[1])) return { body: text, offset: 0, source: null };
  return { body: text.slice(match[0].length), offset: match[0].length, source: match[1] };
}

let yamlModule = null;
let yamlLoading = null;

export function loadYaml() {
  yamlLoading ??= import("yaml").then((module) => {
    yamlModule = module;
    return module;
  });
  return yamlLoading;
}

export const yamlLoaded = () => yamlModule !== null;

export function cutTitle(title) {
  const characters = Array.from(title);
  return characters.length > TITLE_LIMIT ? characters.slice(0, TITLE_LIMIT).join("") : title;
}

// Needs the parser loaded. Duplicate keys, any parse error and alias
// expansion past the cap all give the same message; the body is unaffected.
export function readFrontMatter(source) {
  const { parseDocument } = yamlModule;
  try {
    const doc = parseDocument(source, { uniqueKeys: true, prettyErrors: false });
    if (doc.errors.length > 0) return { source, title: "", error: FRONT_MATTER_ERROR };
    const data = doc.toJS({ maxAliasCount: ALIAS_LIMIT });
    const title =
      data !== null && typeof data === "object" && Object.hasOwn(data, "title") && typeof data.title === "string"
        ? cutTitle(data.title)
        : "";
    return { source, title, error: "" };
  } catch {
    return { source, title: "", error: FRONT_MATTER_ERROR };
  }
}
