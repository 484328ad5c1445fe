import { afterEach, describe, expect, it, vi } from "vitest";
import { render } from "../../../src/markdown/render.js";
import {
  installLinkHandler,
  linkKind,
  BAD_ANCHOR,
  EXTERNAL_FAILED,
  DESKTOP_ONLY,
  UNSUPPORTED,
  openFileQuestion,
} from "../../../src/markdown/links.js";

describe("link kinds", () => {
  it.each([
    ["#part", "anchor"],
    ["https://example.com", "external"],
    ["HTTP://EXAMPLE.COM", "external"],
    ["mailto:a@b.c", "external"],
    ["MailTo:a@b.c", "external"],
    ["notes/other.md#part", "document"],
    ["other.MD", "document"],
    ["a.markdown?x=1", "document"],
    ["../up.mdown", "document"],
    ["x.mkd#", "document"],
    ["notes/other.md.txt", "file"],
    ["other.md/x", "file"],
    ["/abs/other.md", "unsupported"],
    ["//host/other.md", "unsupported"],
    ["\\\\share\\other.md", "unsupported"],
    ["file:///x.md", "unsupported"],
    ["ftp://host/x", "unsupported"],
    ["tel:123", "unsupported"],
    ["picture.png", "file"],
    ["http:/one-slash", "unsupported"],
  ])("%s → %s", (href, kind) => {
    expect(linkKind(href)).toBe(kind);
  });
});

function setup({ desktop = true, kind = "native", openRelative, openExternal, applyDocument, linkedFile } = {}) {
  const article = document.createElement("article");
  document.body.append(article);
  const calls = [];
  const services = {
    desktop,
    toast: vi.fn(),
    // As the busy guard does, a failure becomes a toast.
    runGuarded: vi.fn(async (operation) => {
      calls.push("guard");
      try {
        await operation();
      } catch (error) {
        services.toast(error.message);
      }
    }),
    goToAnchor: vi.fn(),
    openExternal: openExternal ?? vi.fn(() => Promise.resolve()),
    openRelative: openRelative ?? vi.fn(() => Promise.resolve({ name: "other.md" })),
    linkedFile: linkedFile ?? vi.fn(() => Promise.resolve("report.pdf")),
    openLinkedFile: vi.fn(() => Promise.resolve()),
    applyDocument: applyDocument ?? vi.fn(() => calls.push("apply")),
    documentKind: () => kind,
    here: vi.fn(() => ({ path: "/docs/index.md", position: { anchor: "", offset: 0, ratio: 0.5 } })),
    followed: vi.fn(() => calls.push("followed")),
    dirtySettled: vi.fn(() => {
      calls.push("dirty");
      return Promise.resolve();
    }),
  };
  installLinkHandler(article, services);
  const click = (text, options = {}) => {
    render(text, article, "");
    const link = article.querySelector("a, area");
    const event = new MouseEvent("click", { bubbles: true, cancelable: true, ...options });
    (link.firstChild ?? link).dispatchEvent(event);
    return event;
  };
  return { article, services, click, calls };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  document.body.replaceChildren();
  vi.restoreAllMocks();
});

describe("link clicks", () => {
  it("never let the page navigate", () => {
    const { click } = setup();
    for (const text of ["[a](#x)", "[b](https://e.com)", "[c](x.md)", "[d](ftp://x)", "[e](javascript:alert(1))"]) {
      expect(click(text).defaultPrevented).toBe(true);
    }
  });

  it.each([
    ["[a](#md-intro)", "md-intro"],
    ["[a](#%E4%BD%A0%E5%A5%BD)", "你好"],
    ["[a](#x%20y)", "x y"],
  ])("%s goes to anchor %s", (text, id) => {
    const { click, services } = setup();
    click(text);
    expect(services.goToAnchor).toHaveBeenCalledWith(id);
  });

  it("a heading link leaves the place it was followed from for going back", () => {
    const { click, services } = setup();
    click("[a](#md-intro)");
    expect(services.followed).toHaveBeenCalledWith(services.here.mock.results[0].value);
    expect(services.here.mock.invocationCallOrder[0]).toBeLessThan(services.goToAnchor.mock.invocationCallOrder[0]);
  });

  it.each([
    ["shown", { name: "other.md" }, ["guard", "dirty", "apply", "followed"]],
    ["kept back by the reader", null, ["guard", "dirty"]],
  ])("a relative document link leaves its place for going back only once the document is %s", async (_, answer, order) => {
    const { click, services, calls } = setup({ openRelative: vi.fn(() => Promise.resolve(answer)) });
    click("[doc](other.md)");
    await settle();
    expect(calls).toEqual(order);
    expect(services.here).toHaveBeenCalledTimes(1);
  });

  it("an undecodable anchor shows a toast", () => {
    const { click, services } = setup();
    click("[a](#%E4%ZZ)");
    expect(services.goToAnchor).not.toHaveBeenCalled();
    expect(services.toast).toHaveBeenCalledWith(BAD_ANCHOR);
  });

  it("external links in desktop mode go to the backend", async () => {
    const { click, services } = setup();
    click("[a]( https://example.com/x )");
    click("<a href='mailto:a@b.c'>m</a>");
    expect(services.openExternal.mock.calls).toEqual([["https://example.com/x"], ["mailto:a@b.c"]]);
    await settle();
    expect(services.toast).not.toHaveBeenCalled();
  });

  it("a refused external link shows a toast", async () => {
    const { click, services } = setup({ openExternal: vi.fn(() => Promise.reject(new Error("no"))) });
    click("[a](https://example.com)");
    await settle();
    expect(services.toast).toHaveBeenCalledWith(EXTERNAL_FAILED);
  });

  it("external links in browser preview open a new context without opener", () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const { click, services } = setup({ desktop: false });
    click("[a](https://example.com)");
    expect(open).toHaveBeenCalledWith("https://example.com", "_blank", "noopener,noreferrer");
    expect(services.openExternal).not.toHaveBeenCalled();
  });

  it("a relative Markdown link opens through the backend in the busy guard, then the anchor", async () => {
    const { click, services, calls } = setup();
    click("[doc](notes/other.md#%E7%AB%A0)");
    await settle();
    expect(calls).toEqual(["guard", "dirty", "apply", "followed"]);
    expect(services.openRelative).toHaveBeenCalledWith("notes/other.md#%E7%AB%A0");
    expect(services.applyDocument).toHaveBeenCalledWith({ name: "other.md" }, "native");
    expect(services.goToAnchor).toHaveBeenCalledWith("章");
  });

  it.each([
    ["no anchor in the link", "[doc](other.md)", { name: "other.md" }],
    ["cancelled", "[doc](other.md#a)", null],
    ["undecodable anchor", "[doc](other.md#%ZZ)", { name: "other.md" }],
  ])("relative link, %s: no anchor jump", async (_, text, answer) => {
    const { click, services } = setup({ openRelative: vi.fn(() => Promise.resolve(answer)) });
    click(text);
    await settle();
    expect(services.goToAnchor).not.toHaveBeenCalled();
    expect(services.toast).not.toHaveBeenCalled();
    expect(services.applyDocument).toHaveBeenCalledTimes(answer ? 1 : 0);
  });

  it.each([
    ["browser preview", { desktop: false }],
    ["a document that is not a file of the backend", { kind: "new" }],
  ])("relative link in %s shows the desktop-only toast", (_, options) => {
    const { click, services } = setup(options);
    click("[doc](notes/other.md#part)");
    expect(services.runGuarded).not.toHaveBeenCalled();
    expect(services.openRelative).not.toHaveBeenCalled();
    expect(services.toast).toHaveBeenCalledWith(DESKTOP_ONLY);
  });

  it.each([
    ["agreed", true, [["files/report.pdf"]]],
    ["declined", false, []],
  ])("a link to another local file asks with the backend's name, %s", async (_, answer, opened) => {
    const confirm = vi.spyOn(globalThis, "confirm").mockImplementation(() => answer);
    const { click, services } = setup();
    click("[r](files/report.pdf)");
    await settle();
    expect(services.runGuarded).toHaveBeenCalledTimes(1);
    expect(services.linkedFile).toHaveBeenCalledWith("files/report.pdf");
    expect(confirm).toHaveBeenCalledWith(openFileQuestion("report.pdf"));
    expect(services.openLinkedFile.mock.calls).toEqual(opened);
  });

  it("a local file the backend refuses is not asked about", async () => {
    const confirm = vi.spyOn(globalThis, "confirm");
    const { click, services } = setup({ linkedFile: vi.fn(() => Promise.reject(new Error("不支持此链接类型"))) });
    click("[x](run.sh)");
    await settle();
    expect(services.toast).toHaveBeenCalledWith("不支持此链接类型");
    expect(confirm).not.toHaveBeenCalled();
    expect(services.openLinkedFile).not.toHaveBeenCalled();
  });

  it.each([
    ["browser preview", { desktop: false }],
    ["a document that is not a file of the backend", { kind: "new" }],
  ])("a link to another local file in %s shows the unsupported toast", (_, options) => {
    const { click, services } = setup(options);
    click("[r](report.pdf)");
    expect(services.linkedFile).not.toHaveBeenCalled();
    expect(services.toast).toHaveBeenCalledWith(UNSUPPORTED);
  });

  it.each([["[x](javascript:alert(1))"], ["[x](ftp://host/file)"], ["[x](/abs/doc.md)"], ["[x](//host/pic.png)"]])(
    "%s shows the unsupported toast and nothing else",
    (text) => {
      const { click, services } = setup();
      click(text);
      expect(services.toast).toHaveBeenCalledWith(UNSUPPORTED);
      expect(services.openExternal).not.toHaveBeenCalled();
      expect(services.openRelative).not.toHaveBeenCalled();
      expect(services.goToAnchor).not.toHaveBeenCalled();
    },
  );

  it("a link without an address does nothing", () => {
    const { click, services } = setup();
    click('<a id="top">anchor text</a>');
    click('<a href="  ">blank</a>');
    expect(services.toast).not.toHaveBeenCalled();
    expect(services.goToAnchor).not.toHaveBeenCalled();
  });

  it("image-map areas are handled like links", () => {
    const { click, services } = setup();
    const event = click('<map><area shape="rect" coords="0,0,1,1" href="https://e.com/x"></map>');
    expect(event.defaultPrevented).toBe(true);
    expect(services.openExternal).toHaveBeenCalledWith("https://e.com/x");
  });

  it("a middle click on a link is kept from opening a tab", () => {
    const { article } = setup();
    render("[a](https://e.com)", article, "");
    const event = new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 1 });
    article.querySelector("a").dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });

  it("clicks outside links are left alone", () => {
    const { article, services } = setup();
    render("plain text", article, "");
    const event = new MouseEvent("click", { bubbles: true, cancelable: true });
    article.querySelector("p").dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(services.toast).not.toHaveBeenCalled();
  });
});
