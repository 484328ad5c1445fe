// Back and forward in the real app: following a link to another document or
// to a heading records where the reader was; Alt+Left and Alt+Right (through
// GTK, as a user's keys), the mouse's back and forward buttons and the 阅读
// menu's items return there, document and scroll position, and going back
// to another document asks about unsaved edits as any open does.
import assert from "node:assert/strict";
import { access } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import {
  Desktop,
  Session,
  answerQuestion,
  binary,
  keysTo,
  titleFor,
  typeInto,
  waitFor,
  windowTitled,
} from "./harness.mjs";

const paragraphs = (name, count) => Array.from({ length: count }, (_, i) => `${name}的第 ${i + 1} 段。`).join("\n\n");

describe("back and forward", { timeout: 240_000 }, () => {
  let desktop, driver, session, window, keys;
  const xdotool = (...args) => desktop.run("xdotool", args);

  const scrollTop = () => session.execute('return Math.round(document.getElementById("reader").scrollTop)');
  // What the reader sees at the top: the first paragraph reaching into the
  // view and how far from the top it starts. Blocks out of view are only
  // estimated, so the place is what is in view, not a scroll offset.
  const inView = () =>
    session.execute(`const reader = document.getElementById("reader").getBoundingClientRect();
      const first = [...document.querySelectorAll("#markdown p")].find((p) => p.getBoundingClientRect().bottom > reader.top);
      return first ? { text: first.textContent, offset: Math.round(first.getBoundingClientRect().top - reader.top) } : null;`);
  // The document shown, once its title and its text are in place, and the
  // reader, when a view is given, seeing that again.
  const showing = async (name, text, view) => {
    await windowTitled(desktop, titleFor(name));
    await waitFor(async () => (await session.pageText()).includes(text), { what: `the text of ${name}` });
    if (view === undefined) return;
    let seen;
    await waitFor(
      async () => {
        seen = await inView();
        return seen?.text === view.text && Math.abs(seen.offset - view.offset) <= 2;
      },
      { what: `${name} showing ${JSON.stringify(view)}` },
    ).catch((error) => {
      throw new Error(`${error.message}; it shows ${JSON.stringify(seen)}`);
    });
  };
  // Scrolls down from where the reader is until the link is in the page
  // (a long article keeps only the blocks near the view), then clicks it.
  const followLink = async (href) => {
    await waitFor(
      () =>
        session.execute(
          `const link = document.querySelector('#markdown a[href="' + arguments[0] + '"]');
          if (link) link.scrollIntoView({ block: "center" });
          else document.getElementById("reader").scrollTop += document.getElementById("reader").clientHeight;
          return link !== null;`,
          [href],
        ),
      { what: `the link to ${href} in the page` },
    );
    const view = await inView();
    const [link] = await session.findAll(`#markdown a[href="${href}"]`);
    await session.click(link);
    return view;
  };
  const mouseButton = (button) => xdotool("mousemove", "--window", window.id, "700", "400", "click", String(button));

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    driver = await desktop.startDriver();
    await desktop.writeDocument("b.md", `# 乙\n\n${paragraphs("乙", 150)}\n\n乙的结尾\n`);
    const a = await desktop.writeDocument(
      "a.md",
      `# 甲\n\n[跳到结尾](#md-end)\n\n${paragraphs("甲", 120)}\n\n[去乙](b.md)\n\n${paragraphs("甲后", 60)}\n\n## End\n\n甲的结尾\n`,
    );
    session = await Session.create(driver.url, [a]);
    window = await windowTitled(desktop, titleFor("a.md"));
    keys = keysTo(desktop, window);
    await showing("a.md", "甲的第");
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  it("returns to the document and the place a link was followed from, by keys, mouse buttons and menu", async () => {
    const atLink = await followLink("b.md");
    assert.match(atLink.text, /^甲的第 1[12]\d 段。$/);
    await showing("b.md", "乙的第");
    await session.execute('document.getElementById("reader").scrollTop = 900; return null;');
    await waitFor(async () => (await scrollTop()) === 900, { what: "b.md scrolled" });
    const inB = await inView();
    assert.notEqual(inB.text, "乙的第 1 段。");

    await keys.press("alt+Left");
    await showing("a.md", "甲的第", atLink);
    await keys.press("alt+Right");
    await showing("b.md", "乙的第", inB);

    await mouseButton(8);
    await showing("a.md", "甲的第", atLink);
    await mouseButton(9);
    await showing("b.md", "乙的第", inB);

    // The 阅读 menu: its items, by keyboard from the menu bar's third menu.
    await xdotool("mousemove", "--window", window.id, "152", "12", "click", "1");
    await waitFor(async () => (await desktop.appWindows()).length > 1, { what: "the 阅读 menu" });
    await xdotool("key", "Up", "Up", "Up", "Return");
    await showing("a.md", "甲的第", atLink);
  });

  it("returns from a heading link to where the reader was in the same document", async () => {
    await session.execute('document.getElementById("reader").scrollTop = 0; return null;');
    const atTop = await followLink("#md-end");
    // Where the jump ends: the heading at the top, or the article's end in
    // view when too little follows it.
    const endHeading = () =>
      session.execute(`const heading = document.getElementById("md-end");
        const reader = document.getElementById("reader");
        if (!heading) return null;
        const top = Math.round(heading.getBoundingClientRect().top - reader.getBoundingClientRect().top);
        const atEnd = reader.scrollTop + reader.clientHeight >= reader.scrollHeight - 2;
        return { top, settled: (top >= 0 && top <= 80) || (atEnd && top >= 0) };`);
    let jumped;
    await waitFor(async () => (jumped = await endHeading())?.settled, { what: "the jump to the end" });
    await keys.press("alt+Left");
    await showing("a.md", "甲的第", atTop);
    await session.execute('document.getElementById("reader").scrollTop = 0; return null;');
    await keys.press("alt+Right");
    let back;
    await waitFor(async () => Math.abs(((back = await endHeading())?.top ?? -1e9) - jumped.top) <= 2, {
      what: `the end heading where the jump put it (${jumped.top})`,
    }).catch((error) => {
      throw new Error(`${error.message}; it is at ${JSON.stringify(back)}`);
    });
  });

  it("asks about unsaved edits before going back to another document", async () => {
    await session.execute('document.getElementById("reader").scrollTop = 0; return null;');
    await followLink("b.md");
    await showing("b.md", "乙的第");
    await typeInto(desktop, window, "b.md", "改动");

    await keys.press("alt+Left");
    await answerQuestion(desktop, ["Escape"]);
    await windowTitled(desktop, `• ${titleFor("b.md")}`);

    await keys.press("alt+Left");
    await answerQuestion(desktop, ["Tab", "Return"]);
    await showing("a.md", "甲的第");
  });
});
