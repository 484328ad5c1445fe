// Reading in the real app: a document scrolled to a section, left for
// another document and opened again, shows the same section where it was;
// the status bar tells where the link under the pointer goes.
import assert from "node:assert/strict";
import { access } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { Desktop, Session, binary, sleep, titleFor, waitFor, windowTitled } from "./harness.mjs";

const paragraph = (n) => `第 ${n} 段：给文字一点留白，安静地读下去。`.repeat(5);
const sections = Array.from(
  { length: 12 },
  (_, i) => `## 第${i + 1}节\n\n${Array.from({ length: 5 }, (_, k) => paragraph(k + 1)).join("\n\n")}`,
).join("\n\n");

const A = `# 甲篇\n\n[去乙篇](b.md) · [官网](https://example.com/nolu) · [看第7节](#第7节)\n\n${sections}\n`;
const B = `# 乙篇\n\n[回甲篇](a.md)\n\n${paragraph(1)}\n`;

// The shown document's first heading and where section 7 is below the
// reader's top.
const VIEW = `
  const heading = document.getElementById("md-第7节");
  const reader = document.getElementById("reader");
  return {
    // The outline's first entry: the article holds only the part in view.
    title: document.querySelector("#outline-items a")?.textContent ?? "",
    offset: heading ? heading.getBoundingClientRect().top - reader.getBoundingClientRect().top : null,
    current: document.querySelector("#outline-items [aria-current]")?.dataset.heading ?? "",
  };`;

// A click on a link of the document, as the page's own handler takes it.
const follow = (session, href) =>
  session.execute(`document.querySelector('#markdown a[href="${href}"]').click(); return null;`);

describe("reading positions in the app", { timeout: 150_000 }, () => {
  let desktop, driver, session;

  before(async () => {
    await access(binary);
    desktop = await Desktop.start();
    driver = await desktop.startDriver();
    const a = await desktop.writeDocument("a.md", A);
    await desktop.writeDocument("b.md", B);
    session = await Session.create(driver.url, [a]);
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  it("brings a document back on the section it was left at", async () => {
    await waitFor(async () => (await session.execute(VIEW)).offset !== null, { timeout: 30_000, what: "document A" });
    await session.execute(`
      const reader = document.getElementById("reader");
      const heading = document.getElementById("md-第7节");
      reader.scrollTop += heading.getBoundingClientRect().top - reader.getBoundingClientRect().top - 40;
      return null;`);
    const left = await waitFor(
      async () => {
        const view = await session.execute(VIEW);
        return view.current === "md-第7节" && view;
      },
      { what: "section 7 marked in the outline" },
    );
    assert.ok(Math.abs(left.offset - 40) <= 2, `section 7 at ${left.offset} px`);
    // The position is saved a moment after the last scroll.
    await sleep(600);

    await follow(session, "b.md");
    await waitFor(async () => (await session.execute(VIEW)).title === "乙篇", { what: "document B" });
    await follow(session, "a.md");
    const back = await waitFor(
      async () => {
        const view = await session.execute(VIEW);
        return view.title === "甲篇" && view.current === "md-第7节" && view;
      },
      { timeout: 20_000, what: "document A again, on section 7" },
    );
    assert.ok(Math.abs(back.offset - left.offset) <= 2, `section 7 back at ${back.offset} px, was ${left.offset} px`);
  });

  it("tells in the status bar where the link under the pointer goes, and gives the status back after", async () => {
    const window = await windowTitled(desktop, titleFor("a.md"));
    const xdotool = (...args) => desktop.run("xdotool", args);
    const status = () => session.execute(`return document.getElementById("status-text")?.textContent ?? "";`);
    const shown = await waitFor(
      async () => {
        const text = await status();
        return text.startsWith("已同步") && text;
      },
      { timeout: 30_000, what: "the document's status" },
    );
    await session.execute(`document.getElementById("reader").scrollTop = 0;
      window.__pointer = null;
      document.addEventListener("mousemove", (event) => (window.__pointer = [event.clientX, event.clientY]));
      return null;`);
    // Where the page is in the window (below the menu bar): from where it
    // sees the pointer that was moved to a point of the window.
    // Two moves, so the pointer moves even when it was already there.
    await xdotool("mousemove", "--window", window.id, "600", "420");
    await xdotool("mousemove", "--window", window.id, "--sync", "611", "433");
    const [x, y] = await waitFor(
      () => session.execute("return window.__pointer ?? false;"),
      { what: "the pointer in the page" },
    );
    // A move waits until the pointer is there; one to where it already is
    // would wait for ever, so the pointer first steps a pixel aside (the
    // page then sees it arrive again, over whatever lies there now).
    let at = "";
    const moveTo = async (clientX, clientY) => {
      const to = [String(Math.round(clientX + 611 - x)), String(Math.round(clientY + 433 - y))];
      if (to.join() === at) await xdotool("mousemove", "--window", window.id, String(Number(to[0]) + 1), to[1]);
      at = to.join();
      await xdotool("mousemove", "--window", window.id, "--sync", ...to);
    };

    // The article may still settle after the jump to its top: each try
    // moves the pointer to where the element is now.
    const pointAt = (script, args, told, what) =>
      waitFor(
        async () => {
          await moveTo(...(await session.execute(script, args)));
          return (await status()) === told;
        },
        { what },
      );
    for (const [name, told] of [
      ["去乙篇", "b.md"],
      ["官网", "https://example.com/nolu"],
      ["看第7节", "本文内跳转：第7节"],
    ]) {
      await pointAt(
        `const link = [...document.querySelectorAll("#markdown a")].find((a) => a.textContent === arguments[0]);
        const box = link.getBoundingClientRect();
        return [box.left + box.width / 2, box.top + box.height / 2];`,
        [name],
        told,
        `“${told}” in the status bar`,
      );
    }
    // Off the links, beside the title, the status is the document's again.
    await pointAt(
      `const box = document.querySelector("#markdown h1").getBoundingClientRect(); return [box.right + 40, box.top + box.height / 2];`,
      [],
      shown,
      "the document's status back",
    );
  });
});
