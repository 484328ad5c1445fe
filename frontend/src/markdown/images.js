// Image sources are resolved against the document's asset base and confined
// to the document token's path; anything else is replaced before it loads.

export const IMAGE_TITLE = "点击放大图片";
export const IMAGE_FALLBACK_ALT = "图片";
export const OUT_OF_SCOPE_MESSAGE = "此图片路径超出文档目录或不受支持；可在文件菜单中选择文档根目录后重试。";
export const loadFailureMessage = (source) => `图片无法加载：${source}。请检查文件是否存在或网络是否可用。`;

const PASS_THROUGH = /^(?:https?:\/\/|data:image\/(?:png|jpeg|jpg|gif|webp|avif);base64,)/i;
const REFUSED = /^(?:[a-z][a-z0-9+.-]*:|\/|\\)/i;

// Returns the URL text to load, or null when the source must not load.
export function resolveImageSource(source, assetBase) {
  if (PASS_THROUGH.test(source)) return source;
  if (!source || REFUSED.test(source) || !assetBase) return null;
  try {
    const base = new URL(assetBase);
    const allowedBase =
      base.protocol === "localasset:" || (base.protocol === "http:" && base.hostname === "localasset.localhost");
    if (!allowedBase) return null;
    const token = base.pathname.split("/")[1];
    if (!token) return null;
    const url = new URL(source, base);
    if (url.protocol !== base.protocol || url.host !== base.host) return null;
    if (!url.pathname.startsWith(`/${token}/`)) return null;
    return url.href;
  } catch {
    return null;
  }
}

function decoded(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

export function imagePlaceholder(doc, alt, message) {
  const holder = doc.createElement("span");
  holder.className = "image-placeholder";
  const name = doc.createElement("strong");
  name.textContent = alt || IMAGE_FALLBACK_ALT;
  const text = doc.createElement("span");
  text.textContent = message;
  holder.append(name, text);
  return holder;
}

const failed = new WeakSet();

// Error events do not bubble, so the article listens in the capture phase
// for the failures of all its images at once.
export function imageErrorListener(event) {
  const img = event.target;
  if (img?.tagName !== "IMG" || failed.has(img) || !img.hasAttribute("data-original-source")) return;
  failed.add(img);
  const written = img.getAttribute("data-original-source");
  img.replaceWith(imagePlaceholder(img.ownerDocument, img.getAttribute("alt"), loadFailureMessage(decoded(written))));
}

const REMOTE = /^https?:\/\//i;

// A remote picture as a link to it, named by its alt text (or its address):
// it loads only in the browser the reader chooses to follow it to.
export function remoteImageLink(img, written) {
  const link = img.ownerDocument.createElement("a");
  link.setAttribute("href", written);
  link.textContent = img.getAttribute("alt") || written;
  const title = img.getAttribute("title");
  if (title) link.setAttribute("title", title);
  return link;
}

// options.remoteImages: "load" (the documents' way) or "link", for pages that
// must not tell any host they are being read: each remote picture becomes a
// link to it before it is ever in the page.
export function prepareImages(root, assetBase, { remoteImages = "load" } = {}) {
  // The old background attribute of tables and cells would load a picture
  // past every rule above.
  for (const element of root.querySelectorAll("[background]")) element.removeAttribute("background");
  for (const img of root.querySelectorAll("img")) {
    const written = img.getAttribute("src") ?? "";
    if (remoteImages === "link" && REMOTE.test(written.trim())) {
      // Inside a link already, the picture's name is enough.
      const inLink = img.parentElement?.closest("a[href]");
      img.replaceWith(inLink ? img.getAttribute("alt") || written.trim() : remoteImageLink(img, written.trim()));
      continue;
    }
    const resolved = resolveImageSource(written, assetBase);
    img.setAttribute("loading", "lazy");
    img.setAttribute("decoding", "async");
    img.setAttribute("tabindex", "0");
    img.setAttribute("title", IMAGE_TITLE);
    img.setAttribute("referrerpolicy", "no-referrer");
    img.setAttribute("data-original-source", written);
    if (resolved === null) {
      img.replaceWith(imagePlaceholder(img.ownerDocument, img.getAttribute("alt"), OUT_OF_SCOPE_MESSAGE));
    } else if (resolved !== written) {
      img.setAttribute("src", resolved);
    }
  }
}
