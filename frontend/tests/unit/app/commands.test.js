import { beforeEach, describe, expect, it, vi } from "vitest";
import { CommandDispatcher } from "../../../src/app/commands.js";

const IDS = [
  "shortcuts", "settings", "open", "new", "save", "save-as", "reload", "print", "export-pdf",
  "edit", "outline", "find", "find-next", "find-prev", "focus", "recent", "recovery", "about",
];

const shown = { document: false, outline: false };

function setup({ settingsOpen = false } = {}) {
  const actions = Object.fromEntries(IDS.map((id) => [id, vi.fn()]));
  const dispatcher = new CommandDispatcher({
    actions,
    settingsOpen: () => settingsOpen,
    hasDocument: () => shown.document,
    outlineAllowed: () => shown.outline,
  });
  return { actions, dispatcher };
}

beforeEach(() => {
  shown.document = false;
  shown.outline = false;
});

describe("command dispatcher", () => {
  it("ignores every id but settings, shortcuts and about while the settings page is open", () => {
    Object.assign(shown, { document: true, outline: true });
    const { actions, dispatcher } = setup({ settingsOpen: true });
    for (const id of IDS) dispatcher.run(id);
    const ran = IDS.filter((id) => actions[id].mock.calls.length);
    expect(ran).toEqual(["shortcuts", "settings", "about"]);
  });

  it("runs document commands only with a document", () => {
    const { actions, dispatcher } = setup();
    for (const id of IDS) dispatcher.run(id);
    const skipped = IDS.filter((id) => !actions[id].mock.calls.length);
    expect(skipped).toEqual(["edit", "outline", "find", "find-next", "find-prev", "focus"]);
  });

  it("runs the outline command only while the outline may show", () => {
    shown.document = true;
    const { actions, dispatcher } = setup();
    expect(dispatcher.run("outline")).toBe(false);
    expect(dispatcher.run("find")).toBe(true);
    expect(actions.outline).not.toHaveBeenCalled();
  });

  it("ignores unknown ids and inherited names", () => {
    const { dispatcher } = setup();
    expect(dispatcher.run("toString")).toBe(false);
    expect(dispatcher.run("no-such-command")).toBe(false);
  });
});
