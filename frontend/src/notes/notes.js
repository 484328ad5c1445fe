// Renders release notes into the page's article. Only web and mail links keep
// their default action (a navigation the shell turns over to the system);
// clicks on any other link do nothing.
import { render } from "../markdown/render.js";
import { linkKind } from "../markdown/links.js";

const handled = new WeakSet();

function onClick(event) {
  const link = event.target?.closest?.("a, area");
  if (!link || !this.contains(link)) return;
  const href = link.getAttribute("href") ?? "";
  if (linkKind(href) !== "external") {
    event.preventDefault();
    return;
  }
  // The shell decides; a new browsing context is never opened.
  link.removeAttribute("target");
}

// The window's light or dark appearance, which the page takes on at once.
export function applyAppearance(document, dark) {
  document.documentElement.dataset.theme = dark ? "dark" : "light";
}

// options.dark: the window is dark, and so is the page.
export function showReleaseNotes(document, text, { dark = false } = {}) {
  applyAppearance(document, dark);
  const article = document.getElementById("notes");
  if (!handled.has(article)) {
    handled.add(article);
    article.addEventListener("click", onClick);
  }
  // Notes load nothing from elsewhere: a host named in them would learn who
  // reads them, and when.
  return render(String(text ?? ""), article, "", { remoteImages: "link" }).done;
}
