// Shortcut labels and hints on the page, all built from the command table:
// the key hints in kbd elements, the tooltips of the buttons that run a
// command, and the shortcut list of the settings page.
import { commandLabel, groups, label } from "../app/shortcuts.js";

const TOOLTIPS = [
  ["open", "open"],
  ["empty-open", "open"],
  ["new-file", "new"],
  ["reload", "reload"],
  ["find-toggle", "find"],
  ["edit-toggle", "edit"],
  ["outline-toggle", "outline"],
  ["settings-toggle", "settings"],
  ["save-file", "save"],
  ["save-as", "save-as"],
];

// The markup was written with "⌘"; other platforms read their own modifier.
export function localiseGlyph(root, glyph) {
  if (glyph === "⌘") return;
  for (const element of root.querySelectorAll("[title]")) {
    element.title = element.title.replaceAll("⌘", glyph);
  }
  for (const element of root.querySelectorAll("kbd, .editing-hint")) {
    element.textContent = element.textContent.replaceAll("⌘", glyph);
  }
}

export function hints(root) {
  for (const element of root.querySelectorAll("[data-shortcut]")) {
    element.textContent = label(element.dataset.shortcut);
  }
  for (const [id, command] of TOOLTIPS) {
    const element = root.querySelector(`#${id}`);
    if (element) element.title = `${commandLabel(command)}（${label(command)}）`;
  }
  for (const element of root.querySelectorAll(".editing-hint")) {
    element.textContent = `修改后按 ${label("save")} 保存`;
  }
}

export function buildShortcutList(list) {
  list.replaceChildren();
  for (const group of groups()) {
    const card = document.createElement("div");
    card.className = "settings-card";
    const heading = document.createElement("h3");
    heading.textContent = group.name;
    card.append(heading);
    for (const command of group.commands) {
      const row = document.createElement("div");
      row.className = "shortcut-row";
      row.dataset.command = command.id;
      const name = document.createElement("span");
      name.textContent = command.label;
      const key = document.createElement("kbd");
      key.className = "shortcut-key";
      key.dataset.shortcut = command.id;
      key.textContent = label(command.id);
      row.append(name, key);
      card.append(row);
    }
    list.append(card);
  }
}
