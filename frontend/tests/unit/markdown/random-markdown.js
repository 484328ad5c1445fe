// Deterministic random Markdown with every construct whose effects can reach
// beyond its own block, and random edits to it, for the equivalence tests.

export function random(seed) {
  let state = seed >>> 0 || 1;
  const next = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  const pick = (list) => list[int(list.length)];
  return { next, int, pick };
}

const WORDS = ["reader", "quiet", "margin", "静笺", "留白", "阅读", "paper", "ink", "don't", "well-known", "x", "2024"];

// plain: the share of blocks that are simple paragraphs; enriched: false
// leaves out formulas and diagrams, which change the article after it is
// rendered.
export function randomMarkdown(seed, blocks = 60, { plain = 0, enriched = true } = {}) {
  const r = random(seed);
  const words = (n) => Array.from({ length: n }, () => r.pick(WORDS)).join(" ");
  const inline = () => {
    const parts = [words(2 + r.int(5))];
    switch (r.int(12)) {
      case 0:
        parts.push(`*${words(2)}*`);
        break;
      case 1:
        parts.push(`**${words(1)}** and _${words(1)}_`);
        break;
      case 2:
        parts.push(`[${words(1)}](https://example.com/${r.int(9)})`);
        break;
      case 3:
        parts.push(`[${words(1)}][ref${r.int(4)}]`);
        break;
      case 4:
        parts.push(`\`code ${r.int(9)}\``);
        break;
      case 5:
        if (enriched) parts.push(`$x^${r.int(9)}$`);
        break;
      case 6:
        parts.push(`note[^n${r.int(3)}]`);
        break;
      case 7:
        parts.push(`<span id="s${r.int(4)}">raw</span>`);
        break;
      case 8:
        parts.push(`[jump](#${r.pick(["top", "md-intro", "s1", "intro", "anchor-top"])})`);
        break;
      case 9:
        parts.push(`<b>${words(1)}`);
        break;
      default:
        break;
    }
    parts.push(words(1 + r.int(4)));
    return parts.join(" ");
  };
  const block = () => {
    if (r.next() < plain) return `${words(4)} ${words(3)}.`;
    switch (r.int(22)) {
      case 0:
      case 1:
        return `${"#".repeat(1 + r.int(4))} ${r.pick(["Intro", "intro", "Anchor top", "静笺", words(2)])}`;
      case 2:
        return Array.from({ length: 2 + r.int(3) }, () => `- ${inline()}`).join("\n");
      case 3:
        return `1. ${inline()}\n2. ${inline()}\n\n   continued ${words(2)}\n3. [ ] task`;
      case 4:
        return `- a\n  - nested ${words(1)}\n    - deeper\n- b`;
      case 5:
        return `> ${inline()}\n> ${inline()}`;
      case 6:
        return `> [!${r.pick(["NOTE", "TIP", "WARNING"])}]\n> ${inline()}`;
      case 7:
        return `\`\`\`${r.pick(enriched ? ["", "lang-x", "mermaid"] : ["", "lang-x"])}\n${words(3)}\n${r.pick(["", "\n", "# not a heading"])}\n\`\`\``;
      case 8:
        return enriched ? `$$\n\\frac{${r.int(9)}}{2}\n$$` : `${words(3)}.`;
      case 9:
        return `| a | b |\n|---|---|\n| ${words(1)} | 2024-05-01 |\n| c | d |`;
      case 10:
        return `[ref${r.int(4)}]: https://example.com/ref ${r.pick(['"Title"', ""])}`;
      case 11:
        return `[^n${r.int(3)}]: ${inline()}`;
      case 12:
        return r.pick([
          `<div class="note">\n${words(2)}\n</div>`,
          `<div>\n\n**inside** raw\n\n</div>`,
          `<details><summary>${words(1)}</summary>\n\n${words(2)}\n\n</details>`,
          `<details><summary>open ${words(1)}</summary>`,
          `<a id="top"></a>`,
          `<!-- comment ${words(1)} -->`,
          `<p>left open ${words(1)}`,
          `<label for="s1">label</label> <button popovertarget="x">b</button>`,
        ]);
      case 13:
        return `${words(2)}\n${r.pick(["===", "---"])}`;
      case 14:
        return r.pick(["***", "---", "___"]);
      case 15:
        return `    indented code ${words(1)}\n\n    more`;
      default:
        return Array.from({ length: 1 + r.int(3) }, inline).join("\n");
    }
  };
  const parts = [];
  if (r.int(4) === 0) parts.push(`---\ntitle: ${words(2)}\n---`);
  for (let i = 0; i < blocks; i++) parts.push(block());
  return parts.join("\n\n");
}

const SNIPPETS = ["x", " ", "\n", "\n\n", "# ", "- ", "> ", "```", "$", "[", "]", "<", "*", "|", "---", "1. ", "    "];

// One random edit: typing, deleting, or moving a piece of the text.
export function randomEdit(r, text) {
  const at = r.int(text.length + 1);
  switch (r.int(6)) {
    case 0:
    case 1:
      return text.slice(0, at) + r.pick(SNIPPETS) + text.slice(at);
    case 2: {
      const end = Math.min(text.length, at + 1 + r.int(12));
      return text.slice(0, at) + text.slice(end);
    }
    case 3: {
      const from = r.int(text.length);
      const piece = text.slice(from, from + 1 + r.int(80));
      return text.slice(0, at) + piece + text.slice(at);
    }
    default:
      return `${text.slice(0, at)}${r.pick(["a", "字"])}${text.slice(at)}`;
  }
}
