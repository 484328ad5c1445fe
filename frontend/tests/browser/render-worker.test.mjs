// Long documents in Chromium, lexed in the render worker: the finished
// article is the DOM of the plain whole-document algorithm, whether the
// document is new, a new version of the shown one, or replaced mid-render.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openSession } from "../../bench/harness/session.mjs";
import { random, randomMarkdown } from "../unit/markdown/random-markdown.js";

let session;
let page;

before(async () => {
  session = await openSession();
  page = await session.page();
});

after(async () => {
  await session?.close();
});

// Renders, then reads the article and the plain algorithm's DOM for the
// same text in one go, before anything else can change the article.
const renderAndCompare = (text, options = {}) =>
  page.evaluate(
    async ([t, o]) => {
      await window.nolu.render(t, "", o);
      // The front matter's panel is completed once its text is parsed.
      await window.nolu.frontMatterDone();
      const last = window.nolu.lastRender();
      // Blocks far below the view wait off the page; put in, they are the
      // same document.
      const below = window.nolu.article.querySelector('.article-gap[data-gap="below"]');
      const held = Boolean(below && below.offsetHeight > 0);
      window.nolu.whole();
      return {
        held,
        shown: window.nolu.shownHtml(),
        expected: window.nolu.reference(t),
        kind: last.kind,
        worker: Boolean(last.stats?.worker),
        direct: last.builder?.direct ?? 0,
      };
    },
    [text, options],
  );

function same(actual, expected, what) {
  if (actual === expected) return;
  let at = 0;
  while (actual[at] === expected[at]) at++;
  assert.equal(actual.slice(Math.max(0, at - 120), at + 120), expected.slice(Math.max(0, at - 120), at + 120), what);
}

describe("rendering with the worker", { timeout: 300_000 }, () => {
  it("long new documents equal the whole-document algorithm", async () => {
    for (const [seed, plain] of [
      [1, 0],
      [2, 0.6],
      [3, 0.95],
    ]) {
      const text = randomMarkdown(seed, plain > 0.9 ? 3000 : 800, { plain, enriched: false });
      const result = await renderAndCompare(text);
      assert.equal(result.worker, true, "the worker was not used");
      assert.equal(result.kind, "new");
      same(result.shown, result.expected, `seed ${seed}`);
      if (plain > 0.9) assert.ok(result.direct > 0);
    }
  });

  it("a long document of many blocks, most held below the view, is the same document once put in", async () => {
    // Short blocks of every plain kind, nothing that a late pass rewrites.
    const section = (k) =>
      [
        `## Part ${k}`,
        `Words of part ${k} with a [link](#part-${(k * 7) % 300}) and **strong** text.[^n${k % 5}]`,
        `- one ${k}\n- two\n  - nested ${k}`,
        `> quoted ${k}`,
        `| a | b |\n|---|---|\n| ${k} | ${k * 2} |`,
      ].join("\n\n");
    const notes = Array.from({ length: 5 }, (_, n) => `[^n${n}]: Note ${n}.`).join("\n\n");
    const text = `${Array.from({ length: 1200 }, (_, k) => section(k)).join("\n\n")}\n\n${notes}\n`;
    const result = await renderAndCompare(text);
    assert.equal(result.held, true, "nothing was held off the page");
    same(result.shown, result.expected, "generated document");
  });

  it("a new version of the shown document equals it too", async () => {
    const base = randomMarkdown(11, 800, { plain: 0.5, enriched: false });
    await renderAndCompare(base);
    const next = `${base.slice(0, 5000)}\n\nA new paragraph [late].\n\n${base.slice(5000)}\n\n[late]: https://example.com/late`;
    const result = await renderAndCompare(next, { sameDocument: true });
    assert.equal(result.kind, "update");
    assert.equal(result.worker, true);
    same(result.shown, result.expected, "new version");
  });

  it("a document replacing another mid-render leaves nothing of the first", async () => {
    const first = `# First\n\n${randomMarkdown(21, 1500, { plain: 0.5, enriched: false })}`;
    const second = `# Second\n\n${randomMarkdown(22, 800, { plain: 0.5, enriched: false })}`;
    const result = await page.evaluate(
      async ([a, b]) => {
        window.nolu.render(a);
        await new Promise((resolve) => setTimeout(resolve, 30));
        await window.nolu.render(b);
        window.nolu.whole();
        return { shown: window.nolu.shownHtml(), expected: window.nolu.reference(b) };
      },
      [first, second],
    );
    same(result.shown, result.expected, "second document");
  });

  it("the worker is let go once no render waits for it, and started again for the next", async () => {
    const text = randomMarkdown(41, 800, { plain: 0.5, enriched: false });
    const seen = await page.evaluate(async (t) => {
      const Original = window.Worker;
      const counts = { started: 0, ended: 0 };
      window.Worker = class extends Original {
        constructor(...args) {
          super(...args);
          counts.started += 1;
        }
        terminate() {
          counts.ended += 1;
          super.terminate();
        }
      };
      try {
        await window.nolu.render(t);
        const first = { ...counts, worker: window.nolu.lastRender().stats.worker };
        // A render replaced mid-way lets its worker go; the next starts one.
        window.nolu.render(`# Replaced\n\n${t}`);
        await window.nolu.render(`# Next\n\n${t}`);
        return { first, then: { ...counts, worker: window.nolu.lastRender().stats.worker } };
      } finally {
        window.Worker = Original;
      }
    }, text);
    assert.deepEqual(seen.first, { started: 1, ended: 1, worker: true });
    assert.deepEqual(seen.then, { started: 3, ended: 3, worker: true });
  });

  it("the whole outline is known before the last blocks are shown", async () => {
    const text = `# Start\n\n${randomMarkdown(31, 3000, { plain: 0.7, enriched: false })}\n\n# The very end`;
    const seen = await page.evaluate(async (t) => {
      let early = null;
      const result = await window.nolu.render(t, "", {
        outline: (headings) => {
          early = { headings, pending: Boolean(window.nolu.article.querySelector(".render-pending")) };
        },
      });
      return { early, final: result.headings };
    }, text);
    assert.ok(seen.early, "no outline came before the end");
    assert.equal(seen.early.pending, true, "the outline came only with the last blocks");
    assert.deepEqual(seen.early.headings, seen.final);
  });

  it("any window of a long article is a run of the whole document's blocks, and covers the view", async () => {
    for (const seed of [51, 52, 53]) {
      const r = random(seed);
      // Blocks of every plain kind and of very different heights, so that
      // estimates and measured heights differ.
      const words = (n) => Array.from({ length: n }, (_, k) => ["quiet", "静笺", "margin", "ink", "阅读"][(k * 7 + n) % 5]).join(" ");
      const kinds = [
        (k) => `## Part ${k}`,
        () => words(5 + r.int(200)),
        () => Array.from({ length: 1 + r.int(12) }, (_, i) => `- item ${i} ${words(1 + r.int(8))}`).join("\n"),
        () => `\`\`\`\n${Array.from({ length: 1 + r.int(30) }, (_, i) => `line ${i}`).join("\n")}\n\`\`\``,
        () => `| a | b |\n|---|--:|\n${Array.from({ length: 1 + r.int(10) }, (_, i) => `| ${words(2)} | ${i} |`).join("\n")}`,
        () => `> ${words(3 + r.int(60))}`,
      ];
      const text = Array.from({ length: 2000 }, (_, k) => kinds[k % 7 === 0 ? 0 : 1 + r.int(kinds.length - 1)](k)).join("\n\n");
      const positions = Array.from({ length: 12 }, () => r.next());
      const seen = await page.evaluate(
        async ([t, at]) => {
          await window.nolu.render(t);
          const article = window.nolu.article;
          const reader = document.getElementById("reader");
          const frames = async (n) => {
            for (let k = 0; k < n; k++) await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
          };
          const windows = [];
          for (const share of at) {
            reader.scrollTop = share * (reader.scrollHeight - reader.clientHeight);
            await frames(3);
            const view = reader.getBoundingClientRect();
            const blocks = [...article.children].filter((element) => !element.classList.contains("article-gap"));
            windows.push({
              share,
              html: blocks.map((element) => element.outerHTML),
              // From the window's first block to the lower gap: the view.
              covered:
                blocks[0].getBoundingClientRect().top <= view.top + 1 &&
                article.querySelector('.article-gap[data-gap="below"]').getBoundingClientRect().top >= view.bottom - 1,
            });
          }
          const template = document.createElement("template");
          template.innerHTML = window.nolu.reference(t);
          return { windows, whole: [...template.content.children].map((element) => element.outerHTML) };
        },
        [text, positions],
      );
      for (const { share, html, covered } of seen.windows) {
        const what = `seed ${seed} at ${share.toFixed(3)}`;
        assert.ok(html.length > 0 && html.length < seen.whole.length, `${what}: ${html.length} of ${seen.whole.length} blocks in the page`);
        assert.equal(covered, true, `${what}: the window does not cover the view`);
        // Blocks may repeat in a random document: the window is a run of
        // the whole from some block on.
        const runs = (start) => html.every((block, k) => block === seen.whole[start + k]);
        let start = seen.whole.indexOf(html[0]);
        while (start >= 0 && !runs(start)) start = seen.whole.indexOf(html[0], start + 1);
        if (start < 0) {
          const first = Math.max(0, seen.whole.indexOf(html[0]));
          const k = html.findIndex((block, i) => block !== seen.whole[first + i]);
          same(html[k], seen.whole[first + k], `${what}, block ${k}`);
        }
      }
    }
  });
});
