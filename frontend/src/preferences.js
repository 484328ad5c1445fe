// The page's preferences in local storage: every key with its default and the
// way a stored text is read back. Storage may be missing or refuse writes
// (private windows, full disks); the page then keeps working on defaults.

export const STORAGE_UNAVAILABLE = "本机存储不可用，偏好仅在本次运行中生效";
export const STORAGE_OK = "偏好即时保存到本机";

export const THEMES = ["system", "light", "dark", "warm", "sage"];
export const LINE_HEIGHTS = ["1.65", "1.95", "2.2"];
export const FONT_MIN = 14;
export const FONT_MAX = 24;

export const DEFAULTS = {
  "nolu-theme": "warm",
  "nolu-font-size": "17",
  "nolu-line-height": "1.95",
  "nolu-wide": "false",
  "nolu-outline": "true",
  "nolu-outline-follow": "true",
  "nolu-code-wrap": "false",
  "nolu-remember-position": "true",
  "nolu-positions": "{}",
  "nolu-outline-width": "224",
  "nolu-editor-ratio": "0.45",
  "nolu-linked-scroll": "true",
};

const failureListeners = new Set();

export function get(key, fallback = DEFAULTS[key]) {
  try {
    const value = globalThis.localStorage.getItem(key);
    return value === null || value === "" ? fallback : value;
  } catch {
    return fallback;
  }
}

export function set(key, value) {
  try {
    globalThis.localStorage.setItem(key, String(value));
    return true;
  } catch {
    for (const listener of failureListeners) listener(STORAGE_UNAVAILABLE);
    return false;
  }
}

// Called with the failure text whenever a write is refused.
export function onStorageFailure(listener) {
  failureListeners.add(listener);
  return () => failureListeners.delete(listener);
}

// A flag is on only when the stored text is exactly "true".
export function flag(key) {
  return get(key) === "true";
}

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

function number(key, low, high) {
  let value = Number(get(key));
  if (!Number.isFinite(value)) value = Number(DEFAULTS[key]);
  return clamp(value, low, high);
}

export function theme() {
  const value = get("nolu-theme");
  return THEMES.includes(value) ? value : "system";
}

export function fontSize() {
  const value = Number(get("nolu-font-size"));
  if (!Number.isFinite(value) || value === 0) return 17;
  return clamp(value, FONT_MIN, FONT_MAX);
}

export function lineHeight() {
  const value = get("nolu-line-height");
  return LINE_HEIGHTS.includes(value) ? value : "1.95";
}

export const outlineWidth = () => number("nolu-outline-width", 160, 380);
export const editorRatio = () => number("nolu-editor-ratio", 0.25, 0.75);

// The start-up reading of the appearance and outline preferences.
export function startupPreferences() {
  return {
    theme: theme(),
    fontSize: fontSize(),
    lineHeight: lineHeight(),
    wide: flag("nolu-wide"),
    outline: flag("nolu-outline"),
  };
}
