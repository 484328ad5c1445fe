// Word count over rendered text: each CJK ideograph is a word, and so is each
// run of letters and digits, with runs joined by one apostrophe or hyphen
// counting once ("don't", "well-known").

const IDEOGRAPH = /[\u3400-\u9FFF\uF900-\uFAFF]/g;
const WORD = /[\p{L}\p{N}]+(?:['’-][\p{L}\p{N}]+)*/gu;

function countMatches(pattern, text) {
  pattern.lastIndex = 0;
  let count = 0;
  while (pattern.exec(text) !== null) count++;
  return count;
}

export function countWords(text) {
  const ideographs = countMatches(IDEOGRAPH, text);
  const rest = ideographs > 0 ? text.replace(IDEOGRAPH, " ") : text;
  return ideographs + countMatches(WORD, rest);
}

export const readingMinutes = (count) => Math.max(1, Math.ceil(count / 450));

export const formatCount = (count) => `${count.toLocaleString("zh-CN")} 字`;
