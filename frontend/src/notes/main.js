// The release notes page of the update window: the feed's Markdown rendered by
// the documents' own pipeline and sanitiser, under the reader page's content
// security policy less the local asset scheme (notes have no document
// folder) and remote pictures (notes load nothing from elsewhere: remote
// pictures show as links). The notes come from an unsigned feed, so this page is given no
// bridge: it imports no client, and the window that hosts it registers no
// message handler. The shell hands the notes in as globalThis.releaseNotes
// ({text, dark}, set before this module runs), and calls
// setReleaseNotesAppearance() when the desktop turns light or dark; links
// leave only through the shell, which opens http, https and mailto in the
// system's handler and blocks every other navigation.
import "../styles/themes.css";
import "../styles/article.css";
import "../styles/markdown.css";
import "./notes.css";
import { applyAppearance, showReleaseNotes } from "./notes.js";

// The shell calls this when the desktop switches between light and dark.
globalThis.setReleaseNotesAppearance = (dark) => applyAppearance(document, dark);

const given = globalThis.releaseNotes;
export const shown = given
  ? showReleaseNotes(document, given.text, { dark: given.dark === true })
  : Promise.resolve(null);
