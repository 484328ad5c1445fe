// The page's one interface state, shared by every tool of the page, and the
// mode decided once at start-up.
import { defaultOf } from "../settings/preferences.js";

export const mode = {
  // The backend's script bridge exists: the page runs inside the app.
  desktop: false,
  apple: false,
  windows: false,
  // The modifier as shown to the user.
  glyph: "Ctrl",
};

export function detectMode(global = globalThis) {
  const nav = global.navigator ?? {};
  mode.desktop = Boolean(global.__noluBridge);
  mode.apple = /Mac|iPhone|iPad/.test(nav.platform ?? "");
  mode.windows = /Windows/.test(nav.userAgent ?? "");
  mode.glyph = mode.apple ? "⌘" : "Ctrl";
  return mode;
}

export const state = {
  // The Document being shown, or a local snapshot with the same fields.
  document: null,
  // sample | new | native | browser
  kind: "sample",
  workingCopy: "",
  dirty: false,
  baseRevision: 0,
  highestRevision: -1,
  pendingDisk: null,
  savingText: null,
  editing: false,
  focusMode: false,
  outlineWanted: defaultOf("nolu-outline"),
  headings: [],
  wordCount: 0,
  busy: false,
  setDirtyChain: Promise.resolve(),
  recoveryChain: Promise.resolve(),
  // The button that opened the last file-menu style panel, for returning focus.
  lastPanelToggle: null,
};

export const hasDocument = () => state.document !== null;
