// Code highlighting with grammars loaded on demand, within a per-render budget.
import hljs from "highlight.js/lib/core";
import "./tokens.css";
import { LANGUAGE_LOADERS, hasLoader, loaderKey } from "./languages.js";
import { announceHighlighted } from "../markdown/events.js";

export const BLOCK_LIMIT = 50_000;
export const RENDER_BUDGET = 300_000;

const budgets = new WeakMap();
const modules = new Map();

export const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

// Each render starts with the whole budget again.
export function beginHighlighting(article) {
  budgets.set(article, { used: 0 });
}

function loadGrammar(key) {
  let loading = modules.get(key);
  if (!loading) {
    loading = LANGUAGE_LOADERS[key]().then((module) => module.default);
    // A failed load may be retried by a later block.
    loading.catch(() => modules.delete(key));
    modules.set(key, loading);
  }
  return loading;
}

export function highlightBlock(code, language, article) {
  const key = loaderKey(language);
  if (!key || !hasLoader(key)) return Promise.resolve(false);
  const text = code.textContent;
  let budget = budgets.get(article);
  if (!budget) {
    budget = { used: 0 };
    budgets.set(article, budget);
  }
  if (text.length > BLOCK_LIMIT || budget.used + text.length > RENDER_BUDGET) return Promise.resolve(false);
  budget.used += text.length;
  return loadGrammar(key).then(
    async (grammar) => {
      await nextTurn();
      if (!article.contains(code)) return false;
      if (!hljs.getLanguage(key)) hljs.registerLanguage(key, grammar);
      code.innerHTML = hljs.highlight(code.textContent, { language: key, ignoreIllegals: true }).value;
      code.classList.add("hljs");
      if (article.contains(code)) announceHighlighted(article);
      return true;
    },
    () => false,
  );
}
