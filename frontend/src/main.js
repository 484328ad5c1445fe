// A minimal page: shows the current document's name and text and follows the
// backend's events. The full interface replaces it.
import { Reader, hasBridge, on } from "./bridge/client.generated.js";

const app = document.getElementById("app");
app.innerHTML = `<h1 id="document-title">静笺</h1><pre id="document-text"></pre><p id="notice" hidden></p>`;

function show(doc) {
  if (!doc) return;
  document.getElementById("document-title").textContent = doc.name;
  document.getElementById("document-text").textContent = doc.markdown;
}

if (hasBridge()) {
  on("document-changed", show);
  on("notice", (message) => {
    const notice = document.getElementById("notice");
    notice.textContent = message;
    notice.hidden = false;
  });
  Reader.current().then(show, () => {});
}
