// One render of a whole document, in slices. A new document shows its first
// screen at once and the rest follows in document order; a new version of
// the shown document is built aside, keeping the DOM of every block whose
// HTML did not change, and takes the old one's place in one step.
//
// A long new document is built whole, but only what the reader has come
// near goes into the article: the engine pays for styling and laying out
// every block it holds (about 2 s per MiB in WebKit), so blocks further down
// wait, built, below a spacer of their estimated height, and go in as the
// reader scrolls towards them or at once when something needs the whole
// article (whole()).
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
const PENDING_CLASS = "render-pending";
// The spacer once the render is done, while blocks are still held.
const HELD_CLASS = "render-held";
const ESTIMATE_EVERY_MS = 300;
// How far below the view, in view heights, the shown part must end for
// blocks to be held.
const HOLD_BELOW_VIEWS = 3;
// Characters of source that go in at a time while the reader nears the end
// of what is shown (about ten screens of text), unless a jump needs more.
const INSERT_STEP = 16_000;
// What the reader does to scroll, and how long after it a scroll counts as
// theirs.
const READER_INPUTS = ["wheel", "touchstart", "pointerdown", "mousedown", "keydown"];
const READER_INPUT_MS = 1000;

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

// context: article, text (the whole text), split (the front matter split),
// body (its LF form), assetBase, remoteImages, icon, codeWrapped, enrich (the enrichment
// passes), previous (the finished state of the shown version, for a new
// version of the same document), scroller (the element that scrolls the
// article), panel (the front matter panel or null), finished(job) and
// failed(job, error).
export class RenderJob {
  constructor(context) {
    this.context = context;
    this.article = context.article;
    this.md = createMarkdown();
    this.update = Boolean(context.previous);
    this.blocks = [];
    this.held = []; // placed, not yet in the article
    this.inserted = 0;
    this.headingsIn = 0; // headings of the blocks in the article
    this.insertedEnd = 0;
    this.nearEnd = true;
    this.phase = "blocks";
    this.cancelled = false;
    this.lexer = null;
    this.remote = null;
    this.linking = null; // the linking pass's steps, while it runs
    this.nextHeadingId = createHeadingIds();
    this.counts = { maths: 0, diagrams: 0 };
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
      this.counts = { maths: 0, diagrams: 0 };
    }
    this.pending = this.article.ownerDocument.createElement("div");
    this.pending.className = PENDING_CLASS;
    this.pending.setAttribute("aria-hidden", "true");
    this.article.append(this.pending);
    this.estimatedAt = 0;
    this.watchScrolling();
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
    for (const block of this.blocks) for (const node of block.nodes) node.remove();
    this.blocks = [];
    this.lastCounted = null;
    this.held = [];
    this.inserted = 0;
    this.insertedEnd = 0;
    this.headingsIn = 0;
    this.nextHeadingId = createHeadingIds();
    this.counts = { maths: 0, diagrams: 0 };
    this.lastReused = -1;
    this.previousIndex = null;
    if (this.provisional) this.counts = { maths: 0, diagrams: 0 };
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
        this.counts.maths += block.maths.length;
        this.counts.diagrams += block.diagrams.length;
      }
      this.blocks.push(...blocks);
      this.countJoins(blocks);
      this.builder.next = count;
      return true;
    }
    for (const block of blocks) for (const node of block.nodes) node.remove();
    this.headingsIn = 0;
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
    this.held.push(...blocks);
    if (!this.pending || this.wantAll) this.insertHeld();
    else if (this.nearEnd) this.insertHeld(this.insertedEnd + INSERT_STEP);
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

  // Held blocks go into the article up to the one that reaches the source
  // offset until (all of them by default), in one insertion: each costs a
  // layout of what it brings.
  insertHeld(until = Infinity) {
    if (!this.held.length) return;
    let count = 0;
    while (count < this.held.length && (count === 0 || this.held[count - 1].end < until)) count++;
    const blocks = count === this.held.length ? this.held : this.held.slice(0, count);
    this.held = count === this.held.length ? [] : this.held.slice(count);
    const fragment = this.article.ownerDocument.createDocumentFragment();
    for (const block of blocks) for (const node of block.nodes) fragment.append(node);
    this.article.insertBefore(fragment, this.pending ?? null);
    this.inserted += blocks.length;
    for (const block of blocks) this.headingsIn += block.headings.length;
    this.insertedEnd = blocks.at(-1).end;
    // Where the shown part ends now is known after the next layout.
    this.nearEnd = false;
    this.enrich(blocks);
    if (!this.held.length && this.phase === "done") this.settle();
  }

  // The held blocks up to the one holding the element with this id go in;
  // false when no held block has it.
  reveal(id) {
    const selector = `[id="${id.replace(/["\\]/g, "\\$&")}"]`;
    const block = this.held.find((held) =>
      held.nodes.some((node) => node.nodeType === 1 && (node.id === id || node.querySelector(selector))),
    );
    if (!block) return false;
    this.insertHeld(block.end + INSERT_STEP);
    return true;
  }

  // Everything built goes into the article, and what is built later goes
  // straight in: for whatever needs the whole article (find, print, a jump
  // to a part further down, editing).
  whole() {
    if (this.cancelled) return;
    this.wantAll = true;
    this.insertHeld();
  }

  // Starts highlighting, formulas and diagrams for new blocks; kept blocks
  // only count, for the limits that go by position in the document, unless
  // a pass that an older render started for them never finished.
  enrich(blocks) {
    const { enrich } = this.context;
    const maths = [];
    const diagrams = [];
    for (const block of blocks) {
      const fresh = !block.reused;
      if (fresh) for (const { code, language } of block.codes) enrich.highlight(code, language);
      for (const element of block.maths) {
        const index = this.counts.maths++;
        if (fresh || element.classList.contains("math-source")) maths.push({ element, index });
      }
      for (const code of block.diagrams) {
        const index = this.counts.diagrams++;
        if (fresh || enrich.diagramPending(code)) diagrams.push({ code, index });
      }
    }
    if (maths.length) enrich.math(maths);
    if (diagrams.length) enrich.diagrams(diagrams);
  }

  // The part not yet shown keeps its estimated height, so the scroll bar
  // tells the document's length and its end can be scrolled to. The height
  // shown so far is read when the article has just been laid out (its size
  // changed): asking for it between insertions would lay the growing article
  // out again each time.
  estimateRest() {
    if (!this.pending) return;
    if (this.context.scroller) {
      this.measureShown();
      this.checkNearEnd();
    }
    const at = now();
    if (!this.pending || at - this.estimatedAt < ESTIMATE_EVERY_MS) return;
    this.estimatedAt = at;
    const { body } = this.context;
    const shown = this.insertedEnd;
    const top = this.article.firstElementChild?.offsetTop ?? 0;
    const height = this.pending.offsetTop - top;
    if (shown <= 0 || height <= 0) return;
    const estimate = Math.round(((body.length - shown) / shown) * height);
    // Small corrections are not worth laying the article out again.
    const current = this.pending.offsetHeight;
    if (Math.abs(estimate - current) > Math.max(200, current / 10)) this.pending.style.height = `${estimate}px`;
  }

  // A reader who scrolls to the end while the rest is still coming is taken
  // to the real end once it is there; a reader near the end of what is
  // shown gets blocks as they come; the estimate follows the article.
  watchScrolling() {
    if (typeof ResizeObserver === "function") {
      this.sizes = new ResizeObserver(() => this.estimateRest());
      this.sizes.observe(this.article);
    }
    const scroller = this.context.scroller;
    if (!scroller) return;
    this.atEnd = false;
    this.lastTop = 0;
    this.shownBottom = 0;
    this.lastInput = -Infinity;
    this.onScroll = () => {
      const { scrollTop, clientHeight, scrollHeight } = scroller;
      const atBottom = scrollTop > 0 && scrollTop + clientHeight >= scrollHeight - 4;
      // Blocks coming in below move the end away from a reader who was
      // there, and the engine moves the view when heights above change
      // (the estimate of the rest shrinking, scroll anchoring); only the
      // reader going back up leaves it.
      const readerWentUp = scrollTop < this.lastTop && now() - this.lastInput < READER_INPUT_MS;
      this.atEnd = atBottom || (this.atEnd && !readerWentUp);
      this.lastTop = scrollTop;
      // Past the render, a reader at the end is taken to the real end.
      if (this.atEnd && this.phase === "done") {
        this.whole();
        scroller.scrollTop = scroller.scrollHeight;
        return;
      }
      this.checkNearEnd();
    };
    this.onInput = () => {
      this.lastInput = now();
    };
    // A selection that reaches the part not shown (select all, a drag
    // past the end) takes it all in, so that it copies whole.
    this.onSelection = () => {
      const selection = this.article.ownerDocument.getSelection();
      if (this.pending && selection?.rangeCount && !selection.isCollapsed && selection.getRangeAt(0).intersectsNode(this.pending)) {
        this.whole();
      }
    };
    this.article.ownerDocument.addEventListener("selectionchange", this.onSelection);
    scroller.addEventListener("scroll", this.onScroll, { passive: true });
    for (const type of READER_INPUTS) scroller.addEventListener(type, this.onInput, { passive: true });
  }

  // Whether the view reaches near the end of what is shown; if so, held
  // blocks go in at the next frame.
  checkNearEnd() {
    if (!this.pending) return;
    const wanted = this.wantedBottom();
    this.nearEnd = this.shownBottom < wanted;
    if (!this.nearEnd || !this.held.length || this.insertSoon) return;
    const until = this.untilFor(wanted);
    this.insertSoon = requestAnimationFrame(() => {
      this.insertSoon = 0;
      if (!this.cancelled) this.insertHeld(until);
    });
  }

  // The view and the views below it are filled now, not at a later frame:
  // the render ends with nothing missing from what the reader sees.
  fill() {
    for (let round = 0; round < 8 && this.held.length; round++) {
      this.measureShown();
      const wanted = this.wantedBottom();
      if (this.shownBottom >= wanted) return;
      this.insertHeld(this.untilFor(wanted));
    }
  }

  // Where the shown part should reach: the view's bottom and
  // HOLD_BELOW_VIEWS views more.
  wantedBottom() {
    const { scrollTop, clientHeight } = this.context.scroller;
    return scrollTop + (1 + HOLD_BELOW_VIEWS) * clientHeight;
  }

  // The source offset to insert up to for the shown part to reach wanted: a
  // step's worth, or as far as the view has jumped into the part not shown,
  // judged by the characters per pixel of the part shown.
  untilFor(wanted) {
    const perPixel = this.insertedEnd / Math.max(1, this.shownBottom - this.shownTop());
    return this.insertedEnd + Math.max(INSERT_STEP, Math.ceil((wanted - this.shownBottom) * perPixel * 1.25));
  }

  measureShown() {
    const scroller = this.context.scroller;
    this.shownBottom = this.pending.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
  }

  // Where the article's first block starts in the scroller.
  shownTop() {
    const first = this.article.firstElementChild;
    const scroller = this.context.scroller;
    if (!first || first === this.pending) return this.shownBottom;
    return first.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
  }

  stopWatching() {
    if (this.insertSoon) cancelAnimationFrame(this.insertSoon);
    this.insertSoon = 0;
    this.sizes?.disconnect();
    this.sizes = null;
    if (this.onScroll) this.context.scroller.removeEventListener("scroll", this.onScroll);
    if (this.onInput) {
      for (const type of READER_INPUTS) this.context.scroller.removeEventListener(type, this.onInput);
    }
    if (this.onSelection) this.article.ownerDocument.removeEventListener("selectionchange", this.onSelection);
    this.onScroll = null;
    this.onInput = null;
    this.onSelection = null;
  }

  // The shown version's DOM becomes the new one's: blocks that went away
  // leave, new blocks enter before the next kept one, kept blocks stay put.
  swap() {
    const kept = new Set(this.blocks.filter((block) => block.reused).map((block) => block.origin));
    const { panel } = this.context;
    if (kept.size * 2 < this.context.previous.blocks.length) {
      // Most blocks go: the article is filled again in one go, which costs
      // WebKit one pass where a removal at a time costs one each.
      const fragment = this.article.ownerDocument.createDocumentFragment();
      if (panel) fragment.append(panel);
      for (const block of this.blocks) for (const node of block.nodes) fragment.append(node);
      this.article.replaceChildren(fragment);
      this.context.enrich.begin();
      this.enrich(this.blocks);
      return;
    }
    for (const block of this.context.previous.blocks) {
      if (!kept.has(block)) for (const node of block.nodes) node.remove();
    }
    const { previous } = this.context;
    if (panel !== previous.panel) {
      if (previous.panel) previous.panel.remove();
      if (panel) this.article.prepend(panel);
    }
    let before = null;
    for (let i = this.blocks.length - 1; i >= 0; i--) {
      const block = this.blocks[i];
      if (!block.reused && block.nodes.length) {
        const fragment = this.article.ownerDocument.createDocumentFragment();
        fragment.append(...block.nodes);
        this.article.insertBefore(fragment, before);
      }
      before = block.nodes[0] ?? before;
    }
    this.context.enrich.begin();
    this.enrich(this.blocks);
  }

  finish() {
    if (this.update) this.swap();
    // Without a place to scroll (or a view to judge by) everything goes in.
    const holding = this.pending && this.context.scroller && this.context.scroller.clientHeight > 0;
    if (!holding || this.atEnd) this.insertHeld();
    else this.fill();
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
    if (!this.held.length) this.settle();
    else this.pending.className = HELD_CLASS;
    if (this.atEnd) this.context.scroller.scrollTop = this.context.scroller.scrollHeight;
    mark("nolu-render-done");
    recordMeasures(this.startedAt, this.builder?.stats);
    measureSpan("nolu-longest-slice", this.startedAt, this.stats.longestSlice);
    this.stats.total = now() - this.startedAt;
    this.result = { headings: headingsOf(this.blocks), unclosed: this.unclosed };
    this.context.finished(this);
    this.resolve(this.result);
  }

  // Every block is in the article: the spacer and the watching go.
  settle() {
    if (this.pending) this.pending.remove();
    this.pending = null;
    this.stopWatching();
  }

  // Held blocks are given up (the article is about to be replaced).
  dropHeld() {
    this.held = [];
    this.cancelled = true;
    this.settle();
  }

  get holding() {
    return this.held.length > 0;
  }

  // How many of the document's first headings are in the article: the
  // rest wait off the page (all of them are in once none is held, and a
  // new version keeps the shown one until it takes its place).
  get shownHeadings() {
    if (this.update || (this.phase === "done" && !this.held.length)) return Infinity;
    return this.headingsIn;
  }

  cancel() {
    if (this.phase === "done") return;
    this.cancelled = true;
    this.remote?.cancel();
    this.arrived?.();
    this.stopWatching();
    if (this.pending) this.pending.remove();
    this.pending = null;
    this.resolve(null);
  }

  fail(error) {
    if (this.cancelled || this.phase === "done") return;
    this.cancelled = true;
    this.phase = "done";
    this.stopWatching();
    this.pending = null;
    this.context.failed(this, error);
    this.resolve(this.result);
  }
}
