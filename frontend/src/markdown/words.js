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

// Shown in place of a count while a long document is still being counted.
export const COUNTING = "统计中…";

// Counting a long article block by block gives the count of its whole text
// as long as each meeting of two blocks is counted again: a word can run
// across it. Words are decided within a few characters, so the edges of the
// texts are enough.
const EDGE = 64;

// The edges are copies: a slice of a string keeps the whole string alive, and
// a long document's blocks would otherwise keep all of its text.
export function textEdges(text) {
  return { head: copyOf(text.slice(0, EDGE)), tail: copyOf(text.slice(-EDGE)) };
}

function copyOf(text) {
  return text.split("").join("");
}

export function joinCorrection(tail, head) {
  if (!tail || !head) return 0;
  return countWords(tail + head) - countWords(tail) - countWords(head);
}

// The correction where a block with text meets the one with text before
// it, worked out once for each pair of neighbours.
export function joinTo(block, previous) {
  if (block.joinedTo !== previous) {
    block.joinedTo = previous;
    block.join = joinCorrection(previous.tail, block.head);
  }
  return block.join;
}
