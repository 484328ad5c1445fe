// Generated documents for the benchmarks and the large-document tests:
// headings, lists, tables, fenced code, links, Chinese and English text.

const encoder = new TextEncoder();
const utf8Length = (text) => encoder.encode(text).length;

// A small deterministic generator, so every run measures the same text.
function generator(seed) {
  let state = seed >>> 0;
  return (n) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % n;
  };
}

const WORDS = [
  "reader", "quiet", "margin", "render", "document", "静笺", "文字", "留白", "阅读", "markdown",
  "outline", "search", "anchor", "table", "column", "the", "of", "and", "light", "paper",
];

export function generateDocument(bytes, seed = 1) {
  const pick = generator(seed);
  const words = (n) => Array.from({ length: n }, () => WORDS[pick(WORDS.length)]).join(" ");
  const sentence = () => {
    const parts = [words(4 + pick(8))];
    const style = pick(6);
    if (style === 0) parts.push(`*${words(2)}*`);
    if (style === 1) parts.push(`**${words(2)}**`);
    if (style === 2) parts.push(`[${words(2)}](https://example.com/${pick(1000)})`);
    if (style === 3) parts.push(`\`code_${pick(100)}\``);
    parts.push(`${words(3 + pick(6))}.`);
    return parts.join(" ");
  };
  const blocks = [];
  let size = 0;
  let section = 0;
  while (size < bytes) {
    let block;
    switch (pick(10)) {
      case 0:
        section += 1;
        block = `${"#".repeat(1 + pick(3))} ${section} ${words(3)}`;
        break;
      case 1:
        block = Array.from({ length: 3 + pick(4) }, () => `- ${sentence()}`).join("\n");
        break;
      case 2: {
        const columns = 3 + pick(3);
        const row = () => `| ${Array.from({ length: columns }, () => words(1 + pick(2))).join(" | ")} |`;
        block = [row(), `|${" --- |".repeat(columns)}`, ...Array.from({ length: 3 + pick(5) }, row)].join("\n");
        break;
      }
      case 3:
        block = `\`\`\`${["js", "python", "text", "go"][pick(4)]}\n${Array.from({ length: 4 + pick(8) }, () => `value_${pick(100)} = compute(${pick(1000)}) // ${words(2)}`).join("\n")}\n\`\`\``;
        break;
      case 4:
        block = `> ${sentence()}\n> ${sentence()}`;
        break;
      default:
        block = Array.from({ length: 2 + pick(3) }, sentence).join(" ");
    }
    blocks.push(block);
    size += utf8Length(block) + 2;
  }
  return blocks.join("\n\n");
}
