// The command table shared with the backend's menu bar: shortcut labels for
// display and, in browser preview mode, matching key events to command ids.
import table from "../commands.json";
import { mode } from "./mode.js";

export const commands = table;

const row = (id) => commands.find((command) => command.id === id);

export function commandLabel(id) {
  return row(id)?.label ?? "";
}

// "CmdOrCtrl+Shift+O" as "⌘ ⇧ O" on Apple platforms, "Ctrl + Shift + O" elsewhere.
export function label(id, apple = mode.apple) {
  const key = row(id)?.key;
  if (!key) return "";
  return key
    .replace("CmdOrCtrl+", apple ? "⌘ " : "Ctrl + ")
    .replace("Shift+", apple ? "⇧ " : "Shift + ")
    .replace("Alt+", apple ? "⌥ " : "Alt + ")
    .replace(/Left$/, "←")
    .replace(/Right$/, "→");
}

// The groups in first-appearance order, each with its commands.
export function groups() {
  const byName = new Map();
  for (const command of commands) {
    if (!byName.has(command.group)) byName.set(command.group, []);
    byName.get(command.group).push(command);
  }
  return [...byName].map(([name, rows]) => ({ name, commands: rows }));
}

// The accelerator a key event stands for in the table's notation, or null when
// the event cannot be a command shortcut.
export function accelerator(event, apple = mode.apple) {
  if (event.isComposing || event.keyCode === 229) return null;
  // Back and forward take Alt (Option) with an arrow and no other modifier.
  if (event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey) {
    return event.key === "ArrowLeft" || event.key === "ArrowRight" ? `Alt+${event.key.slice(5)}` : null;
  }
  if (apple ? !event.metaKey || event.ctrlKey : !event.ctrlKey || event.metaKey) return null;
  const code = event.code ?? "";
  let character = event.key ?? "";
  if (event.shiftKey && character === "<") {
    character = ",";
  } else if (event.shiftKey && /^Digit[1-9]$/.test(code)) {
    character = code.slice(5);
  }
  // Alt turns letters into other characters on many layouts; the physical key
  // says what was meant.
  if (event.altKey && code) {
    if (/^Key[A-Z]$/.test(code)) character = code.slice(3);
    else if (/^Digit[0-9]$/.test(code)) character = code.slice(5);
    else if (code === "Comma") character = ",";
  }
  if (!/^[A-Za-z1-9,]$/.test(character)) return null;
  return (
    "CmdOrCtrl+" +
    (event.shiftKey ? "Shift+" : "") +
    (event.altKey ? "Alt+" : "") +
    character.toUpperCase()
  );
}

export function matchShortcut(event, apple = mode.apple) {
  const wanted = accelerator(event, apple);
  if (!wanted) return null;
  return commands.find((command) => command.key === wanted)?.id ?? null;
}
