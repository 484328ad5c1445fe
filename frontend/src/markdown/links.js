// Clicks on links inside the article never navigate the page: anchors scroll,
// web and mail links leave through the backend or a new browsing context,
// links to other Markdown files open through the backend, and links to other
// local files go to the system's default application once the reader agrees
// (the backend decides which kinds of file may go).
import { isRefusedLink } from "./rework.js";

export const BAD_ANCHOR = "这个章节链接无法识别。";
export const EXTERNAL_FAILED = "无法打开链接。";
export const DESKTOP_ONLY = "相对文档链接请在桌面版打开；浏览器中可手动选择目标文件。";
export const UNSUPPORTED = "此链接类型暂不支持。支持网页、邮件及相对 Markdown 链接。";

const EXTERNAL = /^(?:https?:\/\/|mailto:)/i;
export const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const MARKDOWN_PATH = /^[^?#]*\.(?:md|markdown|mdown|mkd)(?=[?#]|$)/i;

function linkOf(event, article) {
  const target = event.target;
  const element = target?.nodeType === 1 ? target : target?.parentElement;
  const link = element?.closest("a, area");
  return link && article.contains(link) ? link : null;
}

/** @param {string} name */
export const openFileQuestion = (name) => `用默认应用打开“${name}”？`;

export function linkKind(href) {
  if (href.startsWith("#")) return "anchor";
  if (EXTERNAL.test(href)) return "external";
  const relative = !SCHEME.test(href) && !href.startsWith("/") && !href.startsWith("\\");
  if (relative && MARKDOWN_PATH.test(href)) return "document";
  return relative ? "file" : "unsupported";
}

// services: desktop (boolean); toast(message); runGuarded(operation), the
// busy guard; goToAnchor(id); openExternal(href), openRelative(href),
// linkedFile(href) (the name of a file the system may open) and
// openLinkedFile(href), the bridge calls; applyDocument(document, kind);
// documentKind() of the shown document; dirtySettled(), the setDirty chain to
// await first.
export function installLinkHandler(article, services) {
  const {
    desktop,
    toast,
    runGuarded,
    goToAnchor,
    openExternal,
    openRelative,
    linkedFile,
    openLinkedFile,
    applyDocument,
    documentKind,
    dirtySettled,
    here = () => null,
    followed = () => {},
  } = services;

  const onClick = (event) => {
    const link = linkOf(event, article);
    if (!link) return;
    event.preventDefault();
    const href = (link.getAttribute("href") ?? "").trim();
    if (!href) {
      if (isRefusedLink(link)) toast(UNSUPPORTED);
      return;
    }
    switch (linkKind(href)) {
      case "anchor": {
        let id;
        try {
          id = decodeURIComponent(href.slice(1));
        } catch {
          toast(BAD_ANCHOR);
          return;
        }
        const from = here();
        goToAnchor(id);
        followed(from);
        return;
      }
      case "external":
        if (desktop) {
          let opening;
          try {
            opening = Promise.resolve(openExternal(href));
          } catch (error) {
            opening = Promise.reject(error);
          }
          opening.catch(() => toast(EXTERNAL_FAILED));
        } else {
          window.open(href, "_blank", "noopener,noreferrer");
        }
        return;
      case "document":
        if (!desktop || documentKind() !== "native") {
          toast(DESKTOP_ONLY);
          return;
        }
        runGuarded(async () => {
          const from = here();
          await dirtySettled?.();
          const doc = await openRelative(href);
          if (!doc) return;
          await applyDocument(doc, "native");
          followed(from);
          const hash = href.indexOf("#");
          if (hash < 0) return;
          let id;
          try {
            id = decodeURIComponent(href.slice(hash + 1));
          } catch {
            return;
          }
          goToAnchor(id);
        });
        return;
      case "file":
        if (!desktop || documentKind() !== "native") {
          toast(UNSUPPORTED);
          return;
        }
        runGuarded(async () => {
          const name = await linkedFile(href);
          if (globalThis.confirm(openFileQuestion(name))) await openLinkedFile(href);
        });
        return;
      default:
        toast(UNSUPPORTED);
    }
  };

  // A middle click would open the link in a new tab behind the page's back.
  const onAuxClick = (event) => {
    if (linkOf(event, article)) event.preventDefault();
  };

  article.addEventListener("click", onClick);
  article.addEventListener("auxclick", onAuxClick);
  return () => {
    article.removeEventListener("click", onClick);
    article.removeEventListener("auxclick", onAuxClick);
  };
}
