// How the page runs, decided once at start-up: inside the app (the backend's
// script bridge exists) or as a browser preview, on which platform, and the
// modifier key as shown to the user.
export const mode = {
  desktop: false,
  apple: false,
  windows: false,
  glyph: "Ctrl",
};

/** @param {any} [global] */
export function detectMode(global = globalThis) {
  const nav = global.navigator ?? {};
  mode.desktop = Boolean(global.__noluBridge);
  mode.apple = /Mac|iPhone|iPad/.test(nav.platform ?? "");
  mode.windows = /Windows/.test(nav.userAgent ?? "");
  mode.glyph = mode.apple ? "⌘" : "Ctrl";
  return mode;
}
