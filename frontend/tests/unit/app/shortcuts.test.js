import { describe, expect, it, vi } from "vitest";
import table from "../../../src/commands.json";
import { createKeyHandler } from "../../../src/app/keyboard.js";
import { accelerator, groups, label, matchShortcut } from "../../../src/app/shortcuts.js";

describe("command table", () => {
  it("has the fifteen rows in order, every key but back and forward starting with CmdOrCtrl+", () => {
    expect(table.map((row) => row.id)).toEqual([
      "open", "new", "save", "save-as", "reload", "print",
      "find", "find-next", "find-prev", "edit", "outline", "focus", "back", "forward", "settings",
    ]);
    for (const row of table) {
      expect(Object.keys(row)).toEqual(["id", "label", "group", "key"]);
      expect(row.key).toMatch(/^(CmdOrCtrl\+(Shift\+)?[A-Z,]|Alt\+(Left|Right))$/);
    }
    expect(table.filter((row) => row.key.startsWith("Alt+")).map((row) => row.id)).toEqual(["back", "forward"]);
  });

  it("lists groups in first-appearance order", () => {
    expect(groups().map((g) => [g.name, g.commands.length])).toEqual([
      ["文件", 6],
      ["阅读与编辑", 8],
      ["应用", 1],
    ]);
  });
});

describe("label", () => {
  it.each([
    ["outline", true, "⌘ ⇧ O"],
    ["outline", false, "Ctrl + Shift + O"],
    ["open", true, "⌘ O"],
    ["open", false, "Ctrl + O"],
    ["settings", true, "⌘ ,"],
    ["settings", false, "Ctrl + ,"],
    ["find-prev", false, "Ctrl + Shift + G"],
    ["back", false, "Alt + ←"],
    ["forward", true, "⌥ →"],
    ["recent", false, ""],
    ["no-such-command", true, ""],
  ])("%s on apple=%s reads %j", (id, apple, expected) => {
    expect(label(id, apple)).toBe(expected);
  });

  it("never shows the Apple glyph elsewhere", () => {
    for (const row of table) expect(label(row.id, false)).not.toContain("⌘");
  });
});

const key = (fields) => ({
  key: "",
  code: "",
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  isComposing: false,
  repeat: false,
  ...fields,
});

describe("shortcut matcher", () => {
  it.each([
    ["Ctrl+O elsewhere", key({ key: "o", code: "KeyO", ctrlKey: true }), false, "CmdOrCtrl+O", "open"],
    ["Ctrl+O upper case", key({ key: "O", code: "KeyO", ctrlKey: true }), false, "CmdOrCtrl+O", "open"],
    ["Cmd+O on Apple", key({ key: "o", code: "KeyO", metaKey: true }), true, "CmdOrCtrl+O", "open"],
    ["Ctrl+O on Apple is not the command key", key({ key: "o", ctrlKey: true }), true, null, null],
    ["Cmd+Ctrl+O on Apple", key({ key: "o", metaKey: true, ctrlKey: true }), true, null, null],
    ["Meta+O elsewhere", key({ key: "o", metaKey: true }), false, null, null],
    ["Ctrl+Meta+O elsewhere", key({ key: "o", ctrlKey: true, metaKey: true }), false, null, null],
    ["no modifier", key({ key: "o", code: "KeyO" }), false, null, null],
    ["while composing", key({ key: "o", ctrlKey: true, isComposing: true }), false, null, null],
    ["IME process key", key({ key: "Process", ctrlKey: true, keyCode: 229 }), false, null, null],
    ["Ctrl+Shift+O", key({ key: "O", code: "KeyO", ctrlKey: true, shiftKey: true }), false, "CmdOrCtrl+Shift+O", "outline"],
    ["Ctrl+Shift+G", key({ key: "G", code: "KeyG", ctrlKey: true, shiftKey: true }), false, "CmdOrCtrl+Shift+G", "find-prev"],
    ["Ctrl+,", key({ key: ",", code: "Comma", ctrlKey: true }), false, "CmdOrCtrl+,", "settings"],
    ["Shift+< counts as comma", key({ key: "<", code: "Comma", ctrlKey: true, shiftKey: true }), false, "CmdOrCtrl+Shift+,", null],
    ["Shift+digit by physical key", key({ key: "!", code: "Digit1", ctrlKey: true, shiftKey: true }), false, "CmdOrCtrl+Shift+1", null],
    ["Shift+Digit0 is no digit", key({ key: ")", code: "Digit0", ctrlKey: true, shiftKey: true }), false, null, null],
    ["Alt letter by physical key", key({ key: "ø", code: "KeyO", ctrlKey: true, altKey: true }), false, "CmdOrCtrl+Alt+O", null],
    ["Cmd+Alt letter on Apple", key({ key: "ƒ", code: "KeyF", metaKey: true, altKey: true }), true, "CmdOrCtrl+Alt+F", null],
    ["Alt digit by physical key", key({ key: "¡", code: "Digit1", ctrlKey: true, altKey: true }), false, "CmdOrCtrl+Alt+1", null],
    ["Alt comma by physical key", key({ key: "≤", code: "Comma", ctrlKey: true, altKey: true }), false, "CmdOrCtrl+Alt+,", null],
    ["Shift+Alt letter", key({ key: "Ø", code: "KeyO", ctrlKey: true, shiftKey: true, altKey: true }), false, "CmdOrCtrl+Shift+Alt+O", null],
    ["digit 0 is not accepted", key({ key: "0", code: "Digit0", ctrlKey: true }), false, null, null],
    ["digit 5 is accepted", key({ key: "5", code: "Digit5", ctrlKey: true }), false, "CmdOrCtrl+5", null],
    ["named key", key({ key: "Enter", code: "Enter", ctrlKey: true }), false, null, null],
    ["other punctuation", key({ key: ".", code: "Period", ctrlKey: true }), false, null, null],
    ["Alt+Left", key({ key: "ArrowLeft", code: "ArrowLeft", altKey: true }), false, "Alt+Left", "back"],
    ["Option+Right on Apple", key({ key: "ArrowRight", code: "ArrowRight", altKey: true }), true, "Alt+Right", "forward"],
    ["Alt+Shift+Left selects, it does not go back", key({ key: "ArrowLeft", altKey: true, shiftKey: true }), false, null, null],
    ["Ctrl+Alt+Left", key({ key: "ArrowLeft", altKey: true, ctrlKey: true }), false, null, null],
    ["Alt+Up", key({ key: "ArrowUp", code: "ArrowUp", altKey: true }), false, null, null],
    ["Alt with a letter alone", key({ key: "ø", code: "KeyO", altKey: true }), false, null, null],
    ["Left alone", key({ key: "ArrowLeft", code: "ArrowLeft" }), false, null, null],
  ])("%s", (_name, event, apple, wanted, id) => {
    expect(accelerator(event, apple)).toBe(wanted);
    expect(matchShortcut(event, apple)).toBe(id);
  });
});

describe("document key handler", () => {
  function setup(desktop) {
    const actions = { print: vi.fn(), run: vi.fn(), escape: vi.fn() };
    const handle = createKeyHandler({ desktop, apple: false, ...actions });
    const press = (fields) => {
      const event = { ...key(fields), defaultPrevented: false, preventDefault: vi.fn() };
      handle(event);
      return event;
    };
    return { actions, press };
  }

  it("runs a matched command once and ignores its auto-repeat, still keeping the browser's default away", () => {
    const { actions, press } = setup(false);
    const first = press({ key: "f", code: "KeyF", ctrlKey: true });
    const repeated = press({ key: "f", code: "KeyF", ctrlKey: true, repeat: true });
    expect(actions.run.mock.calls).toEqual([["find"]]);
    expect(first.preventDefault).toHaveBeenCalled();
    expect(repeated.preventDefault).toHaveBeenCalled();
  });

  it("leaves shortcuts to the menu bar in the app", () => {
    const { actions, press } = setup(true);
    const event = press({ key: "f", code: "KeyF", ctrlKey: true });
    expect(actions.run).not.toHaveBeenCalled();
    expect(event.preventDefault).not.toHaveBeenCalled();
  });

  it.each([
    [true, "p"],
    [true, "P"],
    [false, "p"],
    [false, "P"],
  ])("prints on Ctrl+%s (desktop=%s) instead of running a command", (desktop, letter) => {
    const { actions, press } = setup(desktop);
    const event = press({ key: letter, code: "KeyP", ctrlKey: true, shiftKey: letter === "P" });
    expect(actions.print).toHaveBeenCalledTimes(1);
    expect(actions.run).not.toHaveBeenCalled();
    expect(event.preventDefault).toHaveBeenCalled();
  });

  it("does nothing for events already handled or being composed", () => {
    const { actions, press } = setup(false);
    press({ key: "Escape", isComposing: true });
    press({ key: "p", ctrlKey: true, isComposing: true });
    const handled = { ...key({ key: "Escape" }), defaultPrevented: true, preventDefault: vi.fn() };
    createKeyHandler({ desktop: false, apple: false, ...actions })(handled);
    expect(actions.escape).not.toHaveBeenCalled();
    expect(actions.print).not.toHaveBeenCalled();
  });

  it("closes everything on Escape", () => {
    const { actions, press } = setup(false);
    press({ key: "Escape", code: "Escape" });
    expect(actions.escape).toHaveBeenCalledTimes(1);
  });
});
