// The page's preferences in local storage. PREFERENCES is the one table of
// every key: its default, its range or choices, and how a stored text is read
// back; every other part of the page takes defaults and limits from here.
// Storage may be missing or refuse writes (private windows, full disks); the
// page then keeps working on defaults.

export const STORAGE_UNAVAILABLE = "本机存储不可用，偏好仅在本次运行中生效";
export const STORAGE_OK = "偏好即时保存到本机";

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

// On only when the stored text is exactly "true".
const onOff = (initial) => ({
  default: initial,
  read: (text) => (text === null ? initial : text === "true"),
});

// One of the choices; anything else stored reads as `otherwise`.
const choice = (initial, choices, otherwise = initial) => ({
  default: initial,
  choices,
  read: (text) => (text === null ? initial : choices.includes(text) ? text : otherwise),
});

// A number clamped to min–max; a text that is no finite number (or 0, when
// zero counts as missing) reads as the default.
const number = (initial, min, max, { zeroIsMissing = false } = {}) => ({
  default: initial,
  min,
  max,
  read: (text) => {
    const value = Number(text ?? initial);
    if (!Number.isFinite(value) || (zeroIsMissing && value === 0)) return initial;
    return clamp(value, min, max);
  },
});

// A JSON object of at most `limit` entries; the latest entries are kept.
const record = (limit) => ({
  default: {},
  limit,
  read: (text) => {
    let value;
    try {
      value = JSON.parse(text ?? "{}");
    } catch {
      return {};
    }
    if (!value || typeof value !== "object" || Array.isArray(value)) return {};
    return Object.fromEntries(Object.entries(value).slice(-limit));
  },
});

export const PREFERENCES = {
  // Choices in the order the settings page shows them.
  "nolu-theme": choice("warm", ["warm", "sage", "light", "dark", "system"], "system"),
  "nolu-font-size": number(17, 14, 24, { zeroIsMissing: true }),
  "nolu-line-height": choice("1.95", ["1.65", "1.95", "2.2"]),
  "nolu-wide": onOff(false),
  "nolu-outline": onOff(true),
  "nolu-outline-follow": onOff(true),
  "nolu-code-wrap": onOff(false),
  "nolu-remember-position": onOff(true),
  "nolu-positions": record(30),
  "nolu-outline-width": number(224, 160, 380),
  "nolu-editor-ratio": number(0.45, 0.25, 0.75),
  "nolu-linked-scroll": onOff(true),
};

// A key's default, as its reader gives it.
export const defaultOf = (key) => PREFERENCES[key].default;

const asText = (value) => (typeof value === "object" ? JSON.stringify(value) : String(value));

// A key's default as it is stored.
const storedDefault = (key) => (Object.hasOwn(PREFERENCES, key) ? asText(PREFERENCES[key].default) : undefined);

const failureListeners = new Set();

// The stored text, or the default's text when the key is missing, holds an
// empty text or storage cannot be read.
export function get(key, otherwise = storedDefault(key)) {
  try {
    const value = globalThis.localStorage.getItem(key);
    return value === null || value === "" ? otherwise : value;
  } catch {
    return otherwise;
  }
}

export function set(key, value) {
  try {
    globalThis.localStorage.setItem(key, asText(value));
    return true;
  } catch {
    for (const listener of failureListeners) listener(STORAGE_UNAVAILABLE);
    return false;
  }
}

// The stored value, checked against the table.
export function read(key) {
  return PREFERENCES[key].read(get(key, null));
}

// Stores the key's default again.
export function restore(key) {
  return set(key, storedDefault(key));
}

// Called with the failure text whenever a write is refused.
export function onStorageFailure(listener) {
  failureListeners.add(listener);
  return () => failureListeners.delete(listener);
}

// The reading of a single key, by name, for the callers that want one.
export const flag = (key) => read(key) === true;
export const theme = () => read("nolu-theme");
export const fontSize = () => read("nolu-font-size");
export const lineHeight = () => read("nolu-line-height");
export const outlineWidth = () => read("nolu-outline-width");
export const editorRatio = () => read("nolu-editor-ratio");

// The start-up reading of the appearance and outline preferences.
export function startupPreferences() {
  return {
    theme: theme(),
    fontSize: fontSize(),
    lineHeight: lineHeight(),
    wide: read("nolu-wide"),
    outline: read("nolu-outline"),
  };
}
