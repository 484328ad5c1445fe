// Grammar modules load on first use, each as a chunk of its own.

export const LANGUAGE_LOADERS = Object.freeze({
  javascript: () => import("highlight.js/lib/languages/javascript"),
  typescript: () => import("highlight.js/lib/languages/typescript"),
  json: () => import("highlight.js/lib/languages/json"),
  bash: () => import("highlight.js/lib/languages/bash"),
  python: () => import("highlight.js/lib/languages/python"),
  go: () => import("highlight.js/lib/languages/go"),
  css: () => import("highlight.js/lib/languages/css"),
  xml: () => import("highlight.js/lib/languages/xml"),
  markdown: () => import("highlight.js/lib/languages/markdown"),
  rust: () => import("highlight.js/lib/languages/rust"),
  http: () => import("highlight.js/lib/languages/http"),
  httprequest: () => import("highlight.js/lib/languages/http"),
  yaml: () => import("highlight.js/lib/languages/yaml"),
  java: () => import("highlight.js/lib/languages/java"),
  c: () => import("highlight.js/lib/languages/c"),
  cpp: () => import("highlight.js/lib/languages/cpp"),
  csharp: () => import("highlight.js/lib/languages/csharp"),
  dockerfile: () => import("highlight.js/lib/languages/dockerfile"),
  powershell: () => import("highlight.js/lib/languages/powershell"),
  diff: () => import("highlight.js/lib/languages/diff"),
  toml: () => import("highlight.js/lib/languages/ini"),
  kotlin: () => import("highlight.js/lib/languages/kotlin"),
  swift: () => import("highlight.js/lib/languages/swift"),
  php: () => import("highlight.js/lib/languages/php"),
  ruby: () => import("highlight.js/lib/languages/ruby"),
  sql: () => import("highlight.js/lib/languages/sql"),
});

export const LANGUAGE_ALIASES = Object.freeze({
  js: "javascript",
  jsx: "javascript",
  ts: "typescript",
  tsx: "typescript",
  sh: "bash",
  shell: "bash",
  zsh: "bash",
  py: "python",
  html: "xml",
  svg: "xml",
  md: "markdown",
  rs: "rust",
  golang: "go",
  yml: "yaml",
  cs: "csharp",
  "c#": "csharp",
  "c++": "cpp",
  cc: "cpp",
  docker: "dockerfile",
  ps1: "powershell",
  pwsh: "powershell",
  kt: "kotlin",
  rb: "ruby",
  ini: "toml",
});

export function loaderKey(language) {
  if (!language) return "";
  return Object.hasOwn(LANGUAGE_ALIASES, language) ? LANGUAGE_ALIASES[language] : language;
}

export const hasLoader = (key) => Object.hasOwn(LANGUAGE_LOADERS, key);
