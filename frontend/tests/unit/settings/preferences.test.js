import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as preferences from "../../../src/settings/preferences.js";

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("preferences with working storage", () => {
  it("starts a fresh profile on the defaults", () => {
    expect(preferences.startupPreferences()).toEqual({
      theme: "warm",
      fontSize: 17,
      lineHeight: "1.95",
      wide: false,
      outline: true,
    });
    expect(preferences.outlineWidth()).toBe(224);
    expect(preferences.editorRatio()).toBe(0.45);
  });

  it("stores texts and reads an empty text as missing", () => {
    expect(preferences.set("nolu-wide", true)).toBe(true);
    expect(localStorage.getItem("nolu-wide")).toBe("true");
    localStorage.setItem("nolu-theme", "");
    expect(preferences.get("nolu-theme")).toBe("warm");
    expect(preferences.get("nolu-unknown", "fallback")).toBe("fallback");
  });

  it.each([
    ["nolu-theme", "blue", () => preferences.theme(), "system"],
    ["nolu-theme", "sage", () => preferences.theme(), "sage"],
    ["nolu-font-size", "40", () => preferences.fontSize(), 24],
    ["nolu-font-size", "3", () => preferences.fontSize(), 14],
    ["nolu-font-size", "abc", () => preferences.fontSize(), 17],
    ["nolu-font-size", "0", () => preferences.fontSize(), 17],
    ["nolu-font-size", "19", () => preferences.fontSize(), 19],
    ["nolu-line-height", "2.2", () => preferences.lineHeight(), "2.2"],
    ["nolu-line-height", "3", () => preferences.lineHeight(), "1.95"],
    ["nolu-outline-width", "999", () => preferences.outlineWidth(), 380],
    ["nolu-outline-width", "NaN", () => preferences.outlineWidth(), 224],
    ["nolu-editor-ratio", "0.1", () => preferences.editorRatio(), 0.25],
    ["nolu-editor-ratio", "Infinity", () => preferences.editorRatio(), 0.45],
    ["nolu-wide", "TRUE", () => preferences.flag("nolu-wide"), false],
    ["nolu-outline", "false", () => preferences.flag("nolu-outline"), false],
    ["nolu-outline", "yes", () => preferences.flag("nolu-outline"), false],
  ])("%s = %j reads as %j", (keyName, stored, read, expected) => {
    localStorage.setItem(keyName, stored);
    expect(read()).toBe(expected);
  });
});

describe("the preference table", () => {
  const keys = Object.keys(preferences.PREFERENCES);

  it.each(keys)("%s reads its default when missing, and again after a restore", (key) => {
    expect(preferences.read(key)).toEqual(preferences.defaultOf(key));
    localStorage.setItem(key, "not-a-value");
    preferences.restore(key);
    expect(preferences.read(key)).toEqual(preferences.defaultOf(key));
  });

  const many = Object.fromEntries(Array.from({ length: 31 }, (_, i) => [`/doc-${i}.md`, i]));
  it.each([
    ["{", {}],
    ["[1, 2]", {}],
    ["7", {}],
    ["null", {}],
    ['{"/a.md": 0.5}', { "/a.md": 0.5 }],
    [JSON.stringify(many), Object.fromEntries(Object.entries(many).slice(1))],
  ])("nolu-positions = %j reads as %j", (stored, expected) => {
    localStorage.setItem("nolu-positions", stored);
    expect(preferences.read("nolu-positions")).toEqual(expected);
  });
});

describe("preferences with failing storage", () => {
  function breakStorage() {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
  }

  it("reads defaults, drops writes and reports the failure text", () => {
    localStorage.setItem("nolu-theme", "dark");
    breakStorage();
    const reports = [];
    const stop = preferences.onStorageFailure((text) => reports.push(text));
    try {
      expect(preferences.startupPreferences().theme).toBe("warm");
      expect(preferences.fontSize()).toBe(17);
      expect(preferences.set("nolu-theme", "sage")).toBe(false);
      expect(reports).toEqual(["本机存储不可用，偏好仅在本次运行中生效"]);
    } finally {
      stop();
    }
  });

  it("survives a page where local storage itself cannot be reached", () => {
    const descriptor = Object.getOwnPropertyDescriptor(globalThis, "localStorage");
    Object.defineProperty(globalThis, "localStorage", {
      configurable: true,
      get() {
        throw new DOMException("denied", "SecurityError");
      },
    });
    const reports = [];
    const stop = preferences.onStorageFailure((text) => reports.push(text));
    try {
      expect(preferences.get("nolu-line-height")).toBe("1.95");
      expect(() => preferences.set("nolu-line-height", "2.2")).not.toThrow();
      expect(reports).toHaveLength(1);
    } finally {
      stop();
      Object.defineProperty(globalThis, "localStorage", descriptor);
    }
  });
});
