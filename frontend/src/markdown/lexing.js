// Lexes a document's body in bounded pieces, to the same tokens as lexing it
// in one go.
//
// marked's block lexer cuts the rest of its source after every token and
// runs its rules on what is left. JavaScriptCore copies such a cut string
// when a regular expression first reads it, so one pass over a long body
// costs the square of its length there (a 1 MiB document took 13 s). Pieces
// of a few KiB keep every copy short.
//
// A piece ends after a blank line; the last two tokens lexed from it may be
// cut short by that end, so they are taken back and lexed again at the
// start of the next piece. Everything before them is final: a block's end
// never depends on more than the line after it. Inline content is lexed
// afterwards, once every reference definition is known, as marked does.

import { newLexer } from "./dialect.js";

const PIECE = 8192;
const BLANK_LINE = /\n[ \t]*\n/g;

// The token arrays a token holds, at any depth of its block structure.
function eachBlockToken(tokens, visit) {
  for (const token of tokens) {
    visit(token);
    if (token.type === "list") eachBlockToken(token.items, visit);
    if (Array.isArray(token.tokens)) eachBlockToken(token.tokens, visit);
    if (Array.isArray(token.content)) eachBlockToken(token.content, visit);
  }
}

function inlineArrays(tokens) {
  const arrays = new Set();
  const add = (list) => {
    for (const token of list) {
      if (Array.isArray(token.tokens)) {
        arrays.add(token.tokens);
        add(token.tokens);
      }
      if (Array.isArray(token.content)) add(token.content);
      if (token.type === "list") add(token.items);
      if (token.type === "table") {
        for (const cell of token.header) arrays.add(cell.tokens);
        for (const row of token.rows) for (const cell of row) arrays.add(cell.tokens);
      }
    }
  };
  add(tokens);
  return arrays;
}

// Line endings as the lexer sees them.
export const normalizeNewlines = (text) => (text.includes("\r") ? text.replace(/\r\n?/g, "\n") : text);

export class PieceLexer {
  // body: the text after front matter, with LF line endings only.
  constructor(md, body) {
    this.md = md;
    this.body = body;
    this.lexer = newLexer(md);
    this.tokens = this.lexer.tokens;
    this.position = 0;
    this.defined = new Set(); // labels defined by tokens that are final
    this.inlineDone = 0;
    this.piece = PIECE;
  }

  get blocksDone() {
    return this.position >= this.body.length;
  }

  get inlineFinished() {
    return this.blocksDone && this.inlineDone >= this.lexer.inlineQueue.length;
  }

  // Lexes the block structure of one more piece; false once there is none.
  nextBlocks() {
    if (this.blocksDone) return false;
    const { body, tokens, lexer } = this;
    let size = this.piece;
    for (;;) {
      let end = this.position + size;
      if (end < body.length) {
        BLANK_LINE.lastIndex = end;
        const blank = BLANK_LINE.exec(body);
        end = blank ? blank.index + blank[0].length : body.length;
      } else {
        end = body.length;
      }
      const last = end >= body.length;
      const before = tokens.length;
      const queued = lexer.inlineQueue.length;
      lexer.blockTokens(last ? body.slice(this.position) : body.slice(this.position, end), tokens);
      // The footnote list is put first by the lexer of the first piece; it
      // is no token of the text.
      const first = tokens[before]?.type === "footnotes" && before === 0 ? 1 : 0;
      const added = tokens.length - before - first;
      if (last) {
        this.commit(tokens.slice(before));
        this.position = body.length;
        return true;
      }
      if (added > 2) {
        const taken = tokens.splice(tokens.length - 2, 2);
        this.commit(tokens.slice(before));
        this.takeBack(taken, queued);
        // Every character of a piece belongs to the raw text of one token,
        // so the taken tokens are the piece's tail.
        const next = end - taken[0].raw.length - taken[1].raw.length;
        if (next <= this.position || !body.startsWith(taken[0].raw.slice(0, 64), next)) {
          throw new Error("lexing in pieces lost its place");
        }
        this.position = next;
        return true;
      }
      // Too few tokens to keep any: take all back and try a longer piece.
      this.takeBack(tokens.splice(before + first), queued);
      size *= 2;
    }
  }

  commit(kept) {
    eachBlockToken(kept, (token) => {
      if (token.type === "def") this.defined.add(token.tag);
    });
  }

  // Undoes what lexing the taken tokens did beyond the list itself: their
  // inline work, the reference definitions and footnotes they brought.
  takeBack(taken, queued) {
    const { lexer } = this;
    const arrays = inlineArrays(taken);
    let keep = lexer.inlineQueue.length;
    while (keep > queued && arrays.has(lexer.inlineQueue[keep - 1].tokens)) keep--;
    lexer.inlineQueue.length = keep;
    const footnotes = this.tokens[0]?.type === "footnotes" ? this.tokens[0] : null;
    eachBlockToken(taken, (token) => {
      if (token.type === "def" && !this.defined.has(token.tag)) delete this.tokens.links[token.tag];
      if (token.type === "footnote" && footnotes) {
        const at = footnotes.rawItems.indexOf(token);
        if (at >= 0) footnotes.rawItems.splice(at, 1);
      }
    });
  }

  // The next queued piece of inline content, as marked lexes it.
  lexQueued() {
    const { lexer } = this;
    const next = lexer.inlineQueue[this.inlineDone++];
    lexer.state.inRawBlock = false;
    lexer.inlineTokens(next.src, next.tokens);
  }

  // Lexes queued inline content until the deadline (a performance.now()
  // value); true once all of it is done.
  nextInline(deadline) {
    const queue = this.lexer.inlineQueue;
    while (this.inlineDone < queue.length) {
      this.lexQueued();
      if ((this.inlineDone & 15) === 0 && performance.now() >= deadline) break;
    }
    return this.inlineFinished;
  }

  // Once every block is lexed: the top-level token each queued piece of
  // inline content belongs to. The block lexer queues them as it goes, so
  // they come in document order; null should one not (the pieces are then
  // lexed all together, as before).
  queueOwners() {
    const owner = new Map();
    this.tokens.forEach((token, k) => {
      for (const array of inlineArrays([token])) owner.set(array, k);
    });
    const queue = this.lexer.inlineQueue;
    const owners = new Int32Array(queue.length);
    let last = 0;
    for (let i = this.inlineDone; i < queue.length; i++) {
      const k = owner.get(queue[i].tokens);
      if (k === undefined || k < last) return null;
      owners[i] = last = k;
    }
    return owners;
  }

  // Lexes the queued inline content of the top-level tokens before end.
  inlineBefore(end, owners) {
    const queue = this.lexer.inlineQueue;
    while (this.inlineDone < queue.length && owners[this.inlineDone] < end) this.lexQueued();
  }

  // Whatever marked does after lexing, once everything is lexed: the token
  // walker (the footnote extension's moves its list to the end).
  finish() {
    this.lexer.inlineQueue = [];
    this.md.walkTokens(this.tokens, this.md.defaults.walkTokens);
    return this.tokens;
  }
}

// The whole body at once, in pieces; the same tokens as lexBody.
export function lexInPieces(md, body) {
  const lexer = new PieceLexer(md, normalizeNewlines(body));
  while (lexer.nextBlocks());
  lexer.nextInline(Infinity);
  return lexer.finish();
}
