// One render of a whole document, in slices. A new document shows its first
// screen at once and the rest follows in document order; a new version of
// the shown document is built aside, keeping the DOM of every block whose
// HTML did not change, and takes the old one's place in one step.
//
// The blocks go to the article's window (see article-window.js), which puts
// in the page only those near the view: the engine pays for styling and
// laying out every block it holds (about 2 s per MiB in WebKit).
import { FOOTNOTE_PREFIX, createMarkdown, lexBody } from "./dialect.js";
import { PieceLexer } from "./lexing.js";
import { repairRawHtml } from "./repair.js";
import { blockRenderer, tokenOffsets } from "./blocks.js";
import { ArrivingSource, BlockBuilder, tokenSource } from "./batches.js";
import { letGoWhenIdle, lexInWorker } from "./remote-lexing.js";
import { linkingSteps } from "./rework.js";
import { createHeadingIds } from "./headings.js";
import { SLICE_MS, afterPaint, nextTask, nextTaskFair, now } from "./slices.js";
import { joinTo } from "./words.js";

// Bodies up to this length render within one task; longer ones show about
// this much first.
export const AT_ONCE = 24_000;
const FIRST_SCREEN = 8_000;

export const MARKS = ["nolu-render-start", "nolu-first-screen", "nolu-lex", "nolu-render-done"];
const MEASURES = [
  ["nolu-first-screen", "nolu-first-screen"],
  ["nolu-lex", "nolu-lex"],
  ["nolu-markdown", "nolu-render-done"],
];

function clearMarks() {
  for (const name of MARKS) performance.clearMarks(name);
}

// Measures that tell how a render went, for benchmarks that can only read
// the page: when its first content was painted, and its longest slice.
function measureSpan(name, start, duration) {
  performance.clearMeasures(name);
  performance.measure(name, { start, duration });
}

function mark(name) {
  performance.mark(name);
}

// Spans from the start, and the time spent in the stages that interleave in
// a progressive render (HTML, sanitising, rework), each summed.
function recordMeasures(startedAt, stats) {
  for (const [name, end] of MEASURES) {
    performance.clearMeasures(name);
    if (performance.getEntriesByName(end, "mark").length) performance.measure(name, "nolu-render-start", end);
  }
  for (const [name, duration] of [
    ["nolu-html", stats?.html],
    ["nolu-sanitize", stats?.sanitize],
    ["nolu-render-dom", stats?.rework],
  ]) {
    performance.clearMeasures(name);
    if (duration !== undefined) performance.measure(name, { start: startedAt, duration });
  }
  clearMarks();
}

const blankAfter = (text, at) => {
  const found = /\n[ \t]*\n/g;
  found.lastIndex = at;
  const blank = found.exec(text);
  return blank ? blank.index + blank[0].length : text.length;
};

// Where the first screen's text ends: at the first blank line past
// FIRST_SCREEN or, in text without one nearby (thousands of lines without a
// gap), at a line break; the start of a block cut short there is lexed again
// with the rest.
function firstScreenEnd(body) {
  const near = FIRST_SCREEN * 2;
  const blank = blankAfter(body.slice(0, near), FIRST_SCREEN);
  if (blank < Math.min(near, body.length)) return blank;
  const line = body.indexOf("\n", FIRST_SCREEN);
  return line < 0 || line >= near ? Math.min(near, body.length) : line + 1;
}

export function headingsOf(blocks) {
  const list = [];
  for (const block of blocks) for (const { id, text, level } of block.headings) list.push({ id, text, level });
  return list;
}

// context: article, window (the article's window), text (the whole text),
// split (the front matter split), body (its LF form), assetBase,
// remoteImages, icon, codeWrapped, enrich (the enrichment passes), previous
// (the finished state of the shown version, for a new version of the same
// document), panel (the front matter panel or null), finished(job) and
// failed(job, error).
export class RenderJob {
  constructor(context) {
    this.context = context;
    this.article = context.article;
    this.md = createMarkdown();
    this.window = context.window;
    this.update = Boolean(context.previous);
    this.blocks = [];
    this.phase = "blocks";
    this.cancelled = false;
    this.lexer = null;
    this.remote = null;
    this.linking = null; // the linking pass's steps, while it runs
    this.nextHeadingId = createHeadingIds();
    this.stats = { slices: 0, longestSlice: 0, firstScreen: 0 };
    this.done = new Promise((resolve) => (this.resolve = resolve));
    this.result = null;
  }

  // Runs what fits in the first task; the rest follows in slices.
  start() {
    clearMarks();
    mark("nolu-render-start");
    this.startedAt = now();
    const { body } = this.context;
    if (!this.update) {
      this.article.replaceChildren(...(this.context.panel ? [this.context.panel] : []));
      this.context.enrich.begin();
      this.window.setRendering(true);
      this.window.update();
    }
    if (body.length <= AT_ONCE) {
      this.lexLocally();
      this.runSlice(this.update ? now() + SLICE_MS : Infinity);
    } else {
      if (!this.update) this.firstScreen();
      if (!this.lexRemotely()) this.lexLocally();
      if (this.update) this.runSlice(now() + SLICE_MS);
    }
    if (this.phase !== "done") this.continueLater(!this.update);
    performance.clearMeasures("nolu-first-paint");
    if (!this.update) {
      afterPaint().then(() => {
        if (!this.cancelled) measureSpan("nolu-first-paint", this.startedAt, now() - this.startedAt);
      });
    }
    return this;
  }

  async continueLater(paintFirst) {
    try {
      await (paintFirst ? afterPaint() : nextTask());
      while (!this.cancelled && this.phase !== "done") {
        this.runSlice(now() + SLICE_MS);
        if (this.phase === "done") break;
        // Blocks still on their way from the worker: nothing to do until
        // they arrive.
        await (this.waiting ? this.arrival : nextTaskFair());
      }
    } catch (error) {
      this.fail(error);
    }
  }

  runSlice(deadline) {
    const began = now();
    try {
      this.step(deadline);
    } catch (error) {
      this.fail(error);
      return;
    }
    const took = now() - began;
    this.stats.slices += 1;
    if (this.stats.slices > 1 || this.update) this.stats.longestSlice = Math.max(this.stats.longestSlice, took);
  }

  step(deadline) {
    this.waiting = false;
    do {
      if (this.cancelled) return;
      switch (this.phase) {
        case "blocks":
          if (!this.lexer.nextBlocks()) this.phase = "inline";
          break;
        case "inline":
          if (this.lexer.nextInline(deadline)) this.phase = "tokens";
          break;
        case "tokens":
          this.prepareTokens();
          this.phase = "build";
          break;
        case "build": {
          if (this.builder.done) {
            this.phase = "link";
            break;
          }
          const blocks = this.provisional && !this.adoptFirstScreen() ? null : this.builder.build();
          if (!blocks) {
            this.waiting = true;
            return;
          }
          this.place(blocks);
          break;
        }
        case "link":
          this.linking ??= linkingSteps(this.blocks);
          if (this.linking.next().done) {
            this.linking = null;
            this.phase = "finish";
            // The finish lays the article out: in a render that runs in
            // slices, a task of its own.
            if (Number.isFinite(deadline)) return;
          }
          break;
        case "finish":
          this.finish();
          this.phase = "done";
          return;
        default:
          return;
      }
    } while (now() < deadline);
  }

  builderFor(md, tokens, offsets, end, record) {
    const html = blockRenderer(md, tokens.links);
    return this.builderOver(tokenSource(md, tokens, offsets, end, (token) => record(html(token))));
  }

  // The first screen of a long new document, from a lexer of its own that
  // sees only the start: the blocks it shows are taken over when the whole
  // document gives them the same HTML, and replaced otherwise.
  firstScreen() {
    const { body } = this.context;
    const md = createMarkdown();
    const prefix = body.slice(0, firstScreenEnd(body));
    const tokens = lexBody(md, prefix);
    repairRawHtml(md, tokens);
    const count = tokens.length - 2;
    if (count > 0) {
      const offsets = tokenOffsets(tokens, body);
      const htmls = [];
      const builder = this.builderFor(md, tokens, offsets, offsets[count], (markup) => {
        htmls.push(markup);
        return markup;
      });
      const shown = [];
      while (builder.next < count) {
        const blocks = builder.build();
        shown.push(...blocks);
        this.place(blocks);
      }
      this.provisional = { count: builder.next, htmls: htmls.slice(0, builder.next), blocks: shown };
      this.blocks = [];
      this.lastCounted = null;
      this.nextHeadingId = createHeadingIds();
      }
    mark("nolu-first-screen");
    this.stats.firstScreen = now() - this.startedAt;
    this.context.firstScreen?.(this);
  }

  // The headings of the blocks shown so far, the first screen's included.
  headingsSoFar() {
    return headingsOf(this.provisional ? this.provisional.blocks : this.blocks);
  }

  lexLocally() {
    this.lexer = new PieceLexer(this.md, this.context.body);
    this.phase = "blocks";
  }

  // Lexing and HTML in the render worker; its records arrive while the page
  // builds blocks from the ones before. False where no worker can run.
  lexRemotely() {
    const source = new ArrivingSource();
    this.arrival = new Promise((resolve) => (this.arrived = resolve));
    const remote = lexInWorker(this.context.body, FOOTNOTE_PREFIX, (message) => {
      if (this.cancelled) return;
      if (message.error) {
        this.remote = null;
        this.stats.worker = false;
        this.restartLocally();
      } else if (message.done) {
        source.complete = true;
        this.unclosed = message.unclosed;
        this.links = Object.assign(Object.create(null), message.links);
        mark("nolu-lex");
        if (this.context.outline && !this.update) this.context.outline(message.headings);
      } else {
        source.add(message.items);
      }
      const arrived = this.arrived;
      this.arrival = new Promise((resolve) => (this.arrived = resolve));
      arrived();
    });
    if (!remote) return false;
    this.remote = remote;
    this.stats.worker = true;
    this.builder = this.builderOver(source);
    this.phase = "build";
    return true;
  }

  // The worker failed: everything again, on the page.
  restartLocally() {
    if (!this.update) this.window.clearBlocks();
    this.blocks = [];
    this.lastCounted = null;
    this.nextHeadingId = createHeadingIds();
    this.lastReused = -1;
    this.previousIndex = null;
    this.lexLocally();
  }

  prepareTokens() {
    const tokens = this.lexer.finish();
    this.lexer = null;
    this.unclosed = repairRawHtml(this.md, tokens);
    this.links = tokens.links;
    const offsets = tokenOffsets(tokens, this.context.body);
    this.builder = this.builderOver(
      tokenSource(this.md, tokens, offsets, this.context.body.length, blockRenderer(this.md, tokens.links)),
    );
    mark("nolu-lex");
  }

  builderOver(source) {
    const { assetBase, remoteImages, icon, codeWrapped } = this.context;
    return new BlockBuilder({
      source,
      assetBase,
      remoteImages,
      icon,
      codeWrapped,
      nextHeadingId: (text) => this.nextHeadingId(text),
      reuse: this.update ? (hash) => this.reuse(hash) : null,
    });
  }

  // The first screen's blocks are kept when the whole document gives them
  // the same HTML. False while the records to compare have not arrived.
  adoptFirstScreen() {
    const { count, htmls, blocks } = this.provisional;
    const { source } = this.builder.context;
    if (source.count < count && !source.complete) return false;
    this.provisional = null;
    let same = count <= source.count;
    for (let k = 0; same && k < count; k++) same = source.item(k).markup === htmls[k];
    if (same) {
      for (const block of blocks) {
        for (const heading of block.headings) {
          heading.id = this.nextHeadingId(heading.text);
          if (heading.element.id !== heading.id) heading.element.id = heading.id;
        }
      }
      this.blocks.push(...blocks);
      this.countJoins(blocks);
      this.builder.next = count;
      return true;
    }
    this.window.clearBlocks();
    return true;
  }

  // A kept block of the shown version with this HTML, after the last one
  // kept, so that kept blocks stay in their order.
  reuse(hash) {
    const { byHash } = this.previousIndex ?? this.indexPrevious();
    const candidates = byHash.get(hash);
    while (candidates?.length) {
      const index = candidates.shift();
      if (index > this.lastReused) {
        this.lastReused = index;
        return this.context.previous.blocks[index];
      }
    }
    return null;
  }

  indexPrevious() {
    const byHash = new Map();
    this.context.previous.blocks.forEach((block, index) => {
      if (block.span > 1 || block.hash === undefined) return;
      const list = byHash.get(block.hash);
      if (list) list.push(index);
      else byHash.set(block.hash, [index]);
    });
    this.lastReused = -1;
    this.previousIndex = { byHash };
    return this.previousIndex;
  }

  place(blocks) {
    this.countJoins(blocks);
    for (const block of blocks) {
      if (block.reused) {
        for (const heading of block.headings) {
          heading.id = this.nextHeadingId(heading.text);
          if (heading.element.id !== heading.id) heading.element.id = heading.id;
        }
      }
      this.blocks.push(block);
    }
    if (this.update) return;
    this.window.append(blocks);
    const last = this.blocks.at(-1);
    if (last) this.window.expectRest(this.context.body.length - last.end);
  }

  // The word count's corrections where blocks meet, as the blocks come: the
  // count at the end then only adds them up.
  countJoins(blocks) {
    for (const block of blocks) {
      if (!block.head) continue;
      if (this.lastCounted) joinTo(block, this.lastCounted);
      this.lastCounted = block;
    }
  }

  // The blocks up to the one holding the element with this id go into the
  // page; false when no block has it.
  reveal(id) {
    const k = this.window.blockWithId(id);
    if (k < 0) return false;
    this.window.show(k);
    return true;
  }

  // Every block goes into the page until released: for printing.
  whole() {
    if (!this.cancelled) this.window.attachAll();
  }

  // The shown version's blocks become the new one's: kept blocks keep their
  // DOM, and the window shows the new blocks around the same place.
  swap() {
    const { panel, previous } = this.context;
    if (panel !== previous.panel) {
      if (previous.panel) previous.panel.remove();
      if (panel) this.article.prepend(panel);
    }
    this.context.enrich.begin();
    this.window.replaceAll(this.blocks);
  }

  finish() {
    if (this.update) {
      this.swap();
    } else {
      this.window.expectRest(0);
      this.window.setRendering(false);
      this.window.update();
    }
    for (const block of this.blocks) {
      block.reused = false;
      block.origin = null;
    }
    // What the render was built from goes; the finished version keeps only
    // its blocks.
    this.builder?.release();
    this.remote = null;
    this.context.previous = null;
    this.previousIndex = null;
    letGoWhenIdle();
    mark("nolu-render-done");
    recordMeasures(this.startedAt, this.builder?.stats);
    measureSpan("nolu-longest-slice", this.startedAt, this.stats.longestSlice);
    this.stats.total = now() - this.startedAt;
    this.result = { headings: headingsOf(this.blocks), unclosed: this.unclosed };
    this.context.finished(this);
    this.resolve(this.result);
  }

  cancel() {
    if (this.phase === "done") return;
    this.cancelled = true;
    this.remote?.cancel();
    this.arrived?.();
    if (!this.update) this.window.setRendering(false);
    this.resolve(null);
  }

  fail(error) {
    if (this.cancelled || this.phase === "done") return;
    this.cancelled = true;
    this.phase = "done";
    if (!this.update) this.window.setRendering(false);
    this.context.failed(this, error);
    this.resolve(this.result);
  }
}
