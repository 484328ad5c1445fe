// Word counting for the status bar: every CJK character is a word; other text
// counts runs of letters and digits, joined through ' ’ or - into one word.
const CJK = /[\u3400-\u9fff\uf900-\ufaff]/g;
const RUN = /[\p{L}\p{N}]+(?:['’-][\p{L}\p{N}]+)*/gu;

export function countWords(text) {
  const cjk = text.match(CJK)?.length ?? 0;
  const runs = text.replace(CJK, " ").match(RUN)?.length ?? 0;
  return cjk + runs;
}

export const readingMinutes = (count) => Math.max(1, Math.ceil(count / 450));
