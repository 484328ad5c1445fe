// The line-by-line difference between the version on disk and the working
// copy, as hunks with a few lines of context: what the conflict bar shows
// before the user chooses which version to keep.
import { structuredPatch } from "diff";

export const CONTEXT_LINES = 3;
// Beyond this many changed lines the versions are too far apart to be worth
// reading line by line, and the comparison stops early.
export const MAX_CHANGED_LINES = 1000;
// However the lines fall, the comparison never holds the page longer.
const MAX_MILLISECONDS = 3000;

// How many lines at least must change: those of one text that the other
// lacks. Counting them costs one pass, where the comparison itself would
// spend its whole budget before giving up.
/** @param {string} disk @param {string} mine */
function fewestChangedLines(disk, mine) {
  /** @type {Map<string, number>} */
  const balance = new Map();
  for (const line of disk.split("\n")) balance.set(line, (balance.get(line) ?? 0) + 1);
  for (const line of mine.split("\n")) balance.set(line, (balance.get(line) ?? 0) - 1);
  let changed = 0;
  for (const count of balance.values()) changed += Math.abs(count);
  return changed;
}

/**
 * @typedef {{ kind: "same" | "disk" | "mine", text: string, diskLine: number | null, myLine: number | null }} DiffLine
 * @typedef {{ diskStart: number, diskCount: number, myStart: number, myCount: number, lines: DiffLine[] }} DiffHunk
 */

/**
 * The hunks where the working copy differs from the disk text (both with
 * "\n" line ends); empty when they are equal, null when too many lines
 * changed.
 * @param {string} disk
 * @param {string} mine
 * @returns {DiffHunk[] | null}
 */
export function diskDiff(disk, mine, { context = CONTEXT_LINES, maxChanged = MAX_CHANGED_LINES } = {}) {
  if (fewestChangedLines(disk, mine) > maxChanged) return null;
  const patch = structuredPatch("", "", disk, mine, undefined, undefined, {
    context,
    maxEditLength: maxChanged,
    timeout: MAX_MILLISECONDS,
  });
  if (!patch) return null;
  return patch.hunks.map((hunk) => {
    let diskLine = hunk.oldStart;
    let myLine = hunk.newStart;
    /** @type {DiffLine[]} */
    const lines = [];
    for (const line of hunk.lines) {
      const mark = line[0];
      const text = line.slice(1);
      // "\ No newline at end of file" describes the line before it.
      if (mark === "\\") continue;
      if (mark === "-") lines.push({ kind: "disk", text, diskLine: diskLine++, myLine: null });
      else if (mark === "+") lines.push({ kind: "mine", text, diskLine: null, myLine: myLine++ });
      else lines.push({ kind: "same", text, diskLine: diskLine++, myLine: myLine++ });
    }
    return {
      diskStart: hunk.oldStart,
      diskCount: hunk.oldLines,
      myStart: hunk.newStart,
      myCount: hunk.newLines,
      lines,
    };
  });
}
