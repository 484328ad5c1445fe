// The page's lint: the recommended rules and no unused names, over the
// page's sources, its tests and benchmarks.
import js from "@eslint/js";
import globals from "globals";

export default [
  { ignores: ["dist/", "node_modules/", "bench/.build/"] },
  js.configs.recommended,
  {
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: "module",
      globals: { ...globals.browser, ...globals.worker, __NOLU_VERSION__: "readonly" },
    },
    rules: {
      "no-unused-vars": ["error", { args: "after-used", argsIgnorePattern: "^_", caughtErrors: "none" }],
    },
  },
  {
    files: ["tests/**", "bench/**", "*.config.js", "tools/**"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
